/*
 * Drives shift_song_key and shift_song_tempo on one stored song, and tests the SongLocks class by
 * itself. A test puts stems in the songs cache, as real tones or as unreadable placeholders,
 * stores a song with a key, offset and tempo, and shifts it. It then compares the returned
 * ShiftResult, the files in the cache and the song as stored again. Tones are measured for pitch
 * and length, which shows what a render was made from; where no render is expected, ffmpeg is
 * removed so that one would fail.
 */
#include "playback_media/shifts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core_error/core_error.hpp"
#include "playback_media/media_fixture.hpp"
#include "playback_media/song_locks.hpp"
#include "support/thread_signals.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MediaTest;

using test::kHash;
constexpr double kToneSecs = 1.5;

// The pitch ratio of n semitones: 3 gives about 1.189, which takes 440 Hz to 523.25 Hz.
double semitones(int n) {
  return std::pow(2.0, n / 12.0);
}

class Shifts : public MediaTest {
 protected:
  // Both stems as tones of `hz`, named <hash>_instrumental<suffix> and <hash>_vocals<suffix>.
  void tones(const std::string& suffix, double hz) {
    test::make_tone(cached(kHash + std::string("_instrumental") + suffix), hz, kToneSecs);
    test::make_tone(cached(kHash + std::string("_vocals") + suffix), hz, kToneSecs);
  }
  // Stand-ins for both stems that no render could read.
  void placeholders(const std::string& suffix) {
    // The files only have to exist: a shift that finds its pair ready never reads them, and one
    // that must render from them fails.
    test::write_text(cached(kHash + std::string("_instrumental") + suffix), "x");
    test::write_text(cached(kHash + std::string("_vocals") + suffix), "x");
  }
  // With the defaults the song stands at its detected key, offset 0 and tempo 1.0, the state that
  // a shift back has to restore.
  Song song_in(std::optional<std::string> key, std::optional<std::string> override_key = {},
               std::int32_t offset = 0, double tempo = 1.0) {
    Song song = test::make_song(1);
    song.key = std::move(key);
    song.override_key = std::move(override_key);
    song.key_offset = offset;
    song.tempo = tempo;
    return song;
  }
  bool has(const std::string& name) const { return fs::exists(cached(kHash + name)); }
  test::ToneMeasure measure(const std::string& name) const {
    return test::measure_tone(cached(kHash + name));
  }
  // Only CoreError becomes text; another exception leaves the helper and fails the test.
  std::string error_of(auto&& call) {
    try {
      call();
    } catch (const CoreError& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(Shifts, KeysRenderFromTheDetectedKeyThenTheTempo) {
  // Shifted to D (+2) before; D's pair deliberately holds another tone, so a render from it
  // would show.
  store(song_in("C", "D", 2, 1.25));
  // The detected key's pair sounds at 440 Hz and D's at 880 Hz, so the pitch of a render tells
  // which pair it came from.
  tones(".mp3", 440.0);
  tones("_D_1.0.mp3", 880.0);

  // The key shift keeps the song's tempo but normalises it to one decimal: the stored 1.25 is
  // answered, used in the file names and stored again as 1.3.
  EXPECT_EQ(shift_song_key(kHash, "D#", semitones(3), 3), (ShiftResult{"D#", 1.3}));
  // The key is rendered at tempo 1.0 first, and that pair stays in the cache for later tempo
  // shifts.
  EXPECT_TRUE(has("_instrumental_D#_1.0.mp3"));
  const test::ToneMeasure shifted = measure("_vocals_D#_1.3.mp3");
  EXPECT_NEAR(shifted.peak_hz, 440.0 * semitones(3), 3.0);  // not from D: 1046 Hz
  EXPECT_NEAR(shifted.secs, kToneSecs / 1.3, 0.08);
  Song song = stored(kHash);
  EXPECT_EQ(song.override_key, "D#");
  EXPECT_EQ(song.key_offset, 3);
  EXPECT_EQ(song.tempo, 1.3);

  // The key's files went missing: a tempo shift renders its canonical pair again, from the
  // detected key at the stored offset, and then the tempo.
  fs::remove(cached(kHash + std::string("_instrumental_D#_1.0.mp3")));
  // The shift to 1.3 above succeeded with no transcript in the cache. Now that there is one, the
  // tempo shift also writes its scaled copy. Only the instrumental of D#'s pair was removed, so
  // half a pair has to count as missing.
  test::write_text(cached(kHash + std::string("_transcript.json")), R"({"segments":[]})");
  EXPECT_EQ(shift_song_tempo(kHash, 1.5), (ShiftResult{"D#", 1.5}));
  EXPECT_NEAR(measure("_instrumental_D#_1.5.mp3").peak_hz, 440.0 * semitones(3), 3.0);
  EXPECT_TRUE(has("_transcript_1.5.json"));
  EXPECT_EQ(stored(kHash).tempo, 1.5);
}

TEST_F(Shifts, BackToTheDetectedKeyRendersFromLegacyStems) {
  store(song_in("C", "D", 2, 1.2));
  tones(".ogg", 440.0);
  // The detected key at tempo 1.2 is rendered straight from the .ogg stems. They already are that
  // key at 1.0, so no C pair at 1.0 is written.
  EXPECT_EQ(shift_song_key(kHash, "C", 1.0, 0), (ShiftResult{"C", 1.2}));
  EXPECT_NEAR(measure("_vocals_C_1.2.mp3").secs, kToneSecs / 1.2, 0.08);
  EXPECT_FALSE(has("_vocals_C_1.0.mp3"));
  const Song song = stored(kHash);
  // At the detected key the override is cleared and not set to "C", and the offset goes back to 0.
  EXPECT_EQ(song.override_key, std::nullopt);
  EXPECT_EQ(song.key_offset, 0);
}

TEST_F(Shifts, StatesReachedWithoutRendering) {
  no_ffmpeg();  // any render would fail
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each suffix in `files` becomes a pair of placeholders. `result` is what the shift returns; the
  // last three fields are what the library must hold afterwards.
  struct Case {
    std::string name;
    Song song;
    std::vector<std::string> files;
    std::function<ShiftResult()> shift;
    ShiftResult result;
    std::optional<std::string> override_key;
    std::int32_t offset;
    double tempo;
  };
  // Tempos are rounded to one decimal, so 1.04 becomes 1.0 and 1.17 finds the pair named 1.2,
  // while 0 and NaN count as 1.0. Returning to the detected key at 1.0 needs no files at all, and
  // its offset is stored as 0 although 5 was asked for.
  const std::vector<Case> cases = {
      {"to the detected key at 1.0, whatever the offset asked",
       song_in("C", "D", 2),
       {},
       [] { return shift_song_key(kHash, "C", semitones(5), 5); },
       {"C", 1.0},
       std::nullopt,
       0,
       1.0},
      {"to a key whose pair exists; blanks trimmed",
       song_in("C"),
       {"_D#m_1.0.mp3"},
       [] { return shift_song_key(kHash, " D#m\t", semitones(3), 3); },
       {"D#m", 1.0},
       "D#m",
       3,
       1.0},
      {"tempo 1.04 is 1.0",
       song_in("C", std::nullopt, 0, 1.3),
       {".mp3"},
       [] { return shift_song_tempo(kHash, 1.04); },
       {"C", 1.0},
       std::nullopt,
       0,
       1.0},
      {"tempo 1.0 at the detected key with legacy stems only",
       song_in("C", "C", 0, 1.2),
       {".ogg"},
       [] { return shift_song_tempo(kHash, 1.0); },
       {"C", 1.0},
       std::nullopt,
       0,
       1.0},
      {"tempo 0 is 1.0",
       song_in("C", std::nullopt, 0, 1.2),
       {".mp3"},
       [] { return shift_song_tempo(kHash, 0.0); },
       {"C", 1.0},
       std::nullopt,
       0,
       1.0},
      {"NaN tempo is 1.0",
       song_in("C", std::nullopt, 0, 1.2),
       {".mp3"},
       [=] { return shift_song_tempo(kHash, nan); },
       {"C", 1.0},
       std::nullopt,
       0,
       1.0},
      {"a tempo rendered before",
       song_in("C", "E", 4),
       {"_E_1.2.mp3"},
       [] { return shift_song_tempo(kHash, 1.17); },
       {"E", 1.2},
       "E",
       4,
       1.2},
  };
  for (const auto& c : cases) {
    // The cache and the library start empty for each row; a pair left by an earlier one could
    // otherwise stand in for files that this row lacks.
    fs::remove_all(cache());
    fs::create_directories(cache());
    delete_all_songs();
    store(c.song);
    for (const auto& suffix : c.files) placeholders(suffix);
    EXPECT_EQ(c.shift(), c.result) << c.name;
    const Song song = stored(kHash);
    EXPECT_EQ(song.override_key, c.override_key) << c.name;
    EXPECT_EQ(song.key_offset, c.offset) << c.name;
    EXPECT_EQ(song.tempo, c.tempo) << c.name;
  }
}

TEST_F(Shifts, Refusals) {
  // Every refusal has to come with its own message, before or without a successful run of ffmpeg.
  no_ffmpeg();
  Song usdx = song_in("C");
  usdx.usdx = UsdxBundle{.txt_path = "/u/s.txt", .audio = "/u/s.mp3"};
  Song no_stems = song_in(std::nullopt);
  // Without a key, no_stems decides the message: detection is still in progress when it is set,
  // and a new analysis is needed when it is not.
  no_stems.no_stems = true;
  Song bundle = test::make_song(1, (dir_ / "song.kvx").string());
  bundle.key = "C";
  // The bundle holds only the full audio, so there are no stems that could be extracted from it.
  test::write_bundle(dir_ / "song.kvx", kHash, {{"audio.mp3", "a"}});
  const std::string missing_c =
      "Canonical stems for key 'C' not found. Generate/reaalyze canonical stems first.";
  // An empty `song` leaves the library empty, for the refusals of an unknown hash.
  struct Case {
    std::optional<Song> song;
    std::function<void()> shift;
    std::string error;
  };
  // The USDX song has a key but is refused for its kind. The blank target is refused after
  // trimming, although C has no stems here either. An override without a detected key does not
  // serve as a source for another key.
  const std::vector<Case> cases = {
      {std::nullopt, [] { shift_song_key(kHash, "C", 1.0, 0); }, "Song not found"},
      {std::nullopt, [] { shift_song_tempo(kHash, 1.2); }, "Song not found"},
      {usdx, [] { shift_song_key(kHash, "D", semitones(2), 2); },
       "Key shift is not supported for USDX songs"},
      {usdx, [] { shift_song_tempo(kHash, 1.2); }, "Tempo shift is not supported for USDX songs"},
      {song_in("C"), [] { shift_song_key(kHash, " \n", 1.0, 0); }, "target key cannot be empty"},
      {no_stems, [] { shift_song_tempo(kHash, 1.2); },
       "Key detection still in progress; try again shortly"},
      {song_in(std::nullopt), [] { shift_song_tempo(kHash, 1.2); },
       "No key available (re-analyze first)"},
      // Keys are rendered from the detected key only, so that ratio and name agree.
      {song_in(std::nullopt, "A", 0), [] { shift_song_key(kHash, "B", semitones(2), 2); },
       "No source key available"},
      {song_in("C"), [] { shift_song_key(kHash, "E", semitones(4), 4); }, missing_c},
      {song_in("C"), [] { shift_song_tempo(kHash, 1.5); }, missing_c},
      {bundle, [] { shift_song_tempo(kHash, 1.5); }, "this .kvx has no separated stems to shift"},
  };
  for (const auto& c : cases) {
    delete_all_songs();
    if (c.song) store(*c.song);
    EXPECT_EQ(error_of(c.shift), c.error);
    if (c.song) {
      // A refusal must leave the stored song as it was, with its key, offset and tempo unchanged.
      EXPECT_EQ(stored(kHash), *c.song) << c.error;
    }
  }
  // A render that fails stores nothing.
  delete_all_songs();
  store(song_in("C"));
  // The stems exist now, so the shift gets as far as starting ffmpeg, which is still missing; that
  // is the file the error speaks of.
  placeholders(".mp3");
  EXPECT_EQ(error_of([] { shift_song_tempo(kHash, 1.5); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(stored(kHash), song_in("C"));
}

TEST_F(Shifts, ASongWithoutStemsIsRenderedFromItsOriginalMedia) {
  const fs::path original = dir_ / "original.mp3";
  test::make_tone(original, 440.0, kToneSecs);
  Song song = test::make_song(1, original.string());
  song.key = "C";
  // Marks the song as having no separated stems, so the media file itself is the source of its
  // renders.
  song.no_stems = true;
  store(song);
  test::write_text(cached(kHash + std::string("_transcript.json")), R"({"segments":[]})");

  // One source gives one render: it takes the instrumental's name, and no vocals file is made. At
  // tempo 1.0 the plain transcript fits, so no scaled copy is written either.
  EXPECT_EQ(shift_song_key(kHash, "D", semitones(2), 2), (ShiftResult{"D", 1.0}));
  EXPECT_NEAR(measure("_instrumental_D_1.0.mp3").peak_hz, 440.0 * semitones(2), 3.0);
  EXPECT_FALSE(has("_vocals_D_1.0.mp3"));
  EXPECT_FALSE(has("_transcript_1.0.json"));
  EXPECT_EQ(stored(kHash).override_key, "D");

  // The tempo shift keeps the key D that the call before stored, and 1.5 seconds at tempo 1.5
  // become 1.0.
  EXPECT_EQ(shift_song_tempo(kHash, 1.5), (ShiftResult{"D", 1.5}));
  EXPECT_NEAR(measure("_instrumental_D_1.5.mp3").secs, kToneSecs / 1.5, 0.08);
  EXPECT_TRUE(has("_transcript_1.5.json"));

  // Back at offset 0 and tempo 1.0 the tempo transcripts go; the renders stay.
  test::write_text(cached(kHash + std::string("_transcript_1.2.json")), "{}");
  // Tempo 1.0 alone does not clear the tempo transcripts, because the song is still at offset 2.
  EXPECT_EQ(shift_song_tempo(kHash, 1.0), (ShiftResult{"D", 1.0}));
  EXPECT_TRUE(has("_transcript_1.5.json"));
  // Now both are back. The clean-up also takes the copy for 1.2, which no shift in this test made,
  // so it does not go by the song's last tempo.
  EXPECT_EQ(shift_song_key(kHash, "C", 1.0, 0), (ShiftResult{"C", 1.0}));
  EXPECT_FALSE(has("_transcript_1.5.json"));
  EXPECT_FALSE(has("_transcript_1.2.json"));
  EXPECT_TRUE(has("_instrumental_D_1.5.mp3"));
  const Song reset = stored(kHash);
  EXPECT_EQ(reset.override_key, std::nullopt);
  EXPECT_EQ(reset.key_offset, 0);
  EXPECT_EQ(reset.tempo, 1.0);
}

TEST_F(Shifts, ABundleSongsStemsAreExtractedBeforeTheFirstRender) {
  const fs::path tone_dir = dir_ / "tones";
  fs::create_directories(tone_dir);
  test::make_tone(tone_dir / "i.ogg", 440.0, kToneSecs);
  test::make_tone(tone_dir / "v.mp3", 440.0, kToneSecs);
  const std::string instrumental = test::read_text(tone_dir / "i.ogg");
  // At tempo 1.5 these times become 3.0 / 1.5 = 2.0 and 4.5 / 1.5 = 3.0.
  const std::string transcript = R"({"segments":[{"start":3.0,"end":4.5}]})";
  test::write_bundle(dir_ / "song.kvx", kHash,
                     {{"audio.flac", "a"},
                      {"instrumental.ogg", instrumental},
                      {"vocals.mp3", test::read_text(tone_dir / "v.mp3")},
                      {"transcript.json", transcript}});
  Song song = test::make_song(1, (dir_ / "song.kvx").string());
  song.key = "C";
  store(song);

  EXPECT_EQ(shift_song_tempo(kHash, 1.5), (ShiftResult{"C", 1.5}));
  // The .ogg entry is stored under the .mp3 name with its bytes unchanged: extraction copies and
  // does not convert.
  EXPECT_EQ(test::read_text(cached(kHash + std::string("_instrumental.mp3"))), instrumental);
  EXPECT_EQ(test::read_text(cached(kHash + std::string("_transcript.json"))), transcript);
  EXPECT_TRUE(has("_vocals.mp3"));
  EXPECT_TRUE(has("_vocals_C_1.5.mp3"));
  // The whole text is compared, which also fixes the sorted fields, the indent of two spaces and
  // the added key and tempo.
  EXPECT_EQ(test::read_text(cached(kHash + std::string("_transcript_1.5.json"))),
            "{\n  \"key\": \"C\",\n  \"segments\": [\n    {\n      \"end\": 3.0,\n      "
            "\"start\": 2.0\n    }\n  ],\n  \"tempo\": 1.5\n}");
  for (const auto& name : cache_files()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST(SongLocks, OneSongAtATimeAndEveryWaitEnds) {
  SongLocks locks;
  // Held in an optional so that the other thread can release the song with reset() before the
  // scope ends.
  std::optional<SongLocks::Guard> held(locks.acquire("a", 0ms));
  // Another song is free; the same song is not.
  { const SongLocks::Guard other = locks.acquire("b", 0ms); }
  try {
    // The song is held all the while, so the wait can only run out and throw; it must not block
    // for good.
    locks.acquire("a", 50ms);
    ADD_FAILURE() << "acquired twice";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(),
                 "another change of this song's key, tempo or stems is still running; try again "
                 "when it has finished");
  }
  // Taken here because inside the lambda it would be the releaser's own id.
  const pid_t waiter = test::current_thread_id();
  std::thread releaser([&] {
    // Releasing only once this thread is blocked makes sure that the acquire below really waits
    // and is woken, instead of finding the song free.
    EXPECT_TRUE(test::wait_until_blocked(waiter));  // the acquire below waits for the song
    held.reset();
  });
  EXPECT_NO_THROW(locks.acquire("a", 10s));
  // The thread uses `held` and `waiter` by reference, so it has to end before they do.
  releaser.join();
}

}  // namespace
}  // namespace quill::core
