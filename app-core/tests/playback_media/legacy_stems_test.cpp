/*
 * Tests upgrade_legacy_stems, which turns a song's cached OGG stems into MP3 and restores a
 * missing render for a shifted song. Tests that only ask whether work is needed use placeholder
 * files, while those that run ffmpeg use generated tones whose length or pitch can be measured
 * afterwards. Failures are compared as text through error_of, and the cache listing shows which
 * files survived.
 */
#include "playback_media/legacy_stems.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core_error/core_error.hpp"
#include "playback_media/media_fixture.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::MediaTest;

using test::kHash;

class LegacyStems : public MediaTest {
 protected:
  std::string name(const std::string& suffix) const { return kHash + suffix; }
  void tone(const std::string& suffix, double hz = 440.0) {
    test::make_tone(cached(name(suffix)), hz, 1.5);
  }
  // Exists but is not audio: enough where only presence counts, and a sure failure once ffmpeg has
  // to decode it.
  void placeholder(const std::string& suffix) { test::write_text(cached(name(suffix)), "x"); }
  // Only CoreError becomes text; another exception type escapes and fails the test.
  std::string error_of(std::string_view file_hash) {
    try {
      upgrade_legacy_stems(file_hash);
    } catch (const CoreError& error) {
      return error.what();
    }
    return "(no error)";
  }
};

TEST_F(LegacyStems, NothingToConvert) {
  no_ffmpeg();  // any conversion would fail
  Song usdx = test::make_song(1);
  usdx.usdx = UsdxBundle{.txt_path = "/u/s.txt", .audio = "/u/s.mp3"};
  // The upper-case extension checks that bundles are recognised whatever the case of `.kvx`.
  Song bundle = test::make_song(1, "/music/song.KVX");
  Song no_stems = test::make_song(1);
  no_stems.no_stems = true;
  Song plain = test::make_song(1);
  plain.key = "C";
  struct Case {
    std::string name;
    std::optional<Song> song;
    std::vector<std::string> files;
  };
  // The last three cases have no files at all, which for an ordinary song is the error shown in
  // Refusals. They pass because such songs need no separate stems in the cache.
  const std::vector<Case> cases = {
      {"MP3 stems", plain, {"_instrumental.mp3", "_vocals.mp3"}},
      {"only a variant pair of another key",
       plain,
       {"_instrumental_D_1.0.mp3", "_vocals_D_1.0.mp3"}},
      {"unknown song with a variant pair",
       std::nullopt,
       {"_instrumental_Am_1.2.mp3", "_vocals_Am_1.2.mp3"}},
      {"UltraStar song", usdx, {}},
      {"bundle song", bundle, {}},
      {"song without stems", no_stems, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(cache());
    fs::create_directories(cache());
    delete_all_songs();
    if (c.song) store(*c.song);
    for (const auto& file : c.files) placeholder(file);
    EXPECT_EQ(error_of(kHash), "(no error)") << c.name;
  }
}

TEST_F(LegacyStems, Refusals) {
  // One OGG and one MP3 make neither pair complete, so the mixture is refused, first for an
  // unknown song and then for a stored one.
  placeholder("_vocals.ogg");
  placeholder("_instrumental.mp3");
  EXPECT_EQ(error_of(kHash), "No stems found (neither mp3 nor ogg)");
  store(test::make_song(1));
  EXPECT_EQ(error_of(kHash), "No stems found (neither mp3 nor ogg)");
  // A well-formed beginning does not excuse the path that follows it.
  EXPECT_EQ(error_of("00000000000000000000000000000001/../x"), "invalid file hash");
}

TEST_F(LegacyStems, ConvertsBothAndDeletesTheOggFilesOnlyThen) {
  // An unknown song is upgraded from what its cache holds.
  tone("_instrumental.ogg");
  tone("_vocals.ogg");
  EXPECT_EQ(error_of(kHash), "(no error)");
  EXPECT_EQ(cache_files(),
            (std::vector<std::string>{name("_instrumental.mp3"), name("_vocals.mp3")}));
  // The tolerance leaves room for the padding that MP3 encoding adds.
  EXPECT_NEAR(test::measure_tone(cached(name("_vocals.mp3"))).secs, 1.5, 0.08);

  // One conversion fails: both OGG files stay, and nothing half-made counts as a stem.
  fs::remove_all(cache());
  fs::create_directories(cache());
  tone("_instrumental.ogg");
  // The instrumental converts, but ffmpeg cannot decode this one. The finished instrumental MP3
  // may stay, while deleting either OGG would lose the source for another attempt.
  placeholder("_vocals.ogg");
  EXPECT_EQ(error_of(kHash), "ffmpeg exited with status exit code: 1");
  EXPECT_EQ(cache_files(),
            (std::vector<std::string>{name("_instrumental.mp3"), name("_instrumental.ogg"),
                                      name("_vocals.ogg")}));
}

TEST_F(LegacyStems, AShiftedSongWhoseFilesAreMissingIsRenderedAgain) {
  Song song = test::make_song(1);
  song.key = "C";
  song.override_key = "D";
  // C to D is two semitones up, so 440 Hz must come out near 493.9 Hz. One semitone would give
  // 466.2 Hz, far outside the 3 Hz tolerance.
  song.key_offset = 2;
  store(song);
  tone("_instrumental.ogg");
  tone("_vocals.ogg");
  EXPECT_EQ(error_of(kHash), "(no error)");
  EXPECT_NEAR(test::measure_tone(cached(name("_vocals_D_1.0.mp3"))).peak_hz,
              440.0 * std::pow(2.0, 2.0 / 12.0), 3.0);
  EXPECT_TRUE(fs::exists(cached(name("_instrumental_D_1.0.mp3"))));
  // Rendering again must leave the stored record as it was, key override and offset included.
  EXPECT_EQ(stored(kHash), song);

  // A song without stems gets its whole-song render back.
  const fs::path original = dir_ / "original.mp3";
  test::make_tone(original, 440.0, 1.5);
  Song whole = test::make_song(2, original.string());
  whole.key = "C";
  whole.override_key = "A";
  // C down to A is three semitones, so 440 Hz becomes about 370 Hz. The source is the song's own
  // file, which is why a real tone is written there first.
  whole.key_offset = -3;
  whole.no_stems = true;
  store(whole);
  EXPECT_EQ(error_of(whole.file_hash), "(no error)");
  EXPECT_NEAR(test::measure_tone(cached(whole.file_hash + "_instrumental_A_1.0.mp3")).peak_hz,
              440.0 * std::pow(2.0, -3.0 / 12.0), 3.0);
}

}  // namespace
}  // namespace quill::core
