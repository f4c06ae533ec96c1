/*
 * Checks the commands given for a selection of songs: queue, cancel, reset to several depths,
 * delete the cache and refresh the metadata. A test stores songs, calls a command with a list of
 * hashes or the whole library, and compares the returned count with the queue, the song records
 * and the cache files. Where a song has to be under analysis, the test plays the worker itself:
 * take_next() makes the song the current one and set_analysis_status() gives it a percentage.
 */
#include "analyzer/analysis_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/queue_fixture.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"

namespace quill::core {
namespace {

SongTarget list(std::vector<std::string> hashes) {
  return SongTarget{SongTarget::Hashes{std::move(hashes)}};
}

// Adds songs that already went through an analysis, so that a reset has files and fields to clear.
class CommandsTest : public test::QueueTest {
 protected:
  // An analysed song with a generated transcript, its files in the songs cache.
  Song store_analysed(int n, TranscriptSource source = TranscriptSource::Generated,
                      const char* path = nullptr) {
    Song song = test::make_song(n);
    if (path) song.path = path;
    // Each value from here on differs from what a full reset leaves (tempo 1.0, offset 0, no key),
    // so a field that was not cleared shows.
    song.is_analyzed = true;
    song.transcript_source = source;
    song.language = "en";
    song.key = "C";
    song.override_key = "D";
    song.tempo = 1.2;
    song.key_offset = 2;
    insert_songs_batch(std::vector<Song>{song});
    for (const char* suffix : {"_transcript.json", "_transcript_1.2.json", "_vocals.mp3",
                               "_instrumental.mp3", "_lyrics.json", "_cover.jpg"}) {
      // The same text goes into each file, so the transcript has no segments and _lyrics.json
      // holds no lyrics. Tests that need real ones write their own over them.
      touch(file(song.file_hash, suffix), R"({"segments":[]})");
    }
    return song;
  }

  std::filesystem::path file(const std::string& hash, const std::string& suffix) const {
    return cache() / (hash + suffix);
  }

  static Song stored(const std::string& hash) { return get_song_by_hash(hash).value(); }
};

// Both songs have a failed row, so the filter takes neither, while the list takes both and turns
// failed into queued.
TEST_F(CommandsTest, AFilterLeavesOutSongsWithAnyRowButAListQueuesThemAgain) {
  const std::vector<std::string> h = store_songs(2);
  store_analysed(3);
  set_analysis_status(h[0], QueuedStatus::failed("boom"));
  set_analysis_status(h[1], QueuedStatus::failed("boom"));
  EXPECT_EQ(enqueue(SongTarget::whole_library()), 0u);
  EXPECT_EQ(enqueue(list(h)), 2u);
  EXPECT_EQ(load_analysis_queue().entries.at(h[0]), QueuedStatus::queued());

  // The entries and the state behind the lock are both emptied, so that nothing of the first half
  // keeps the two songs out of the filter.
  clear_analysis_queue();
  *lock_analysis_queue() = AnalysisQueueState{};
  EXPECT_EQ(enqueue(SongTarget::whole_library()), 2u);  // the analysed song is not among them
}

TEST_F(CommandsTest, CancellingAQueuedSongTakesItOutAtOnce) {
  const std::vector<std::string> h = store_songs(3);
  enqueue_hashes(h, false);
  // The hash stands in the list twice, yet the count is 1: songs are counted, not list entries.
  EXPECT_EQ(cancel_analysis(list({h[1], h[1]})), 1u);
  EXPECT_EQ(pending(), (std::vector<std::string>{h[0], h[2]}));
  EXPECT_FALSE(load_analysis_queue().entries.contains(h[1]));
  // A waiting song has no job that must be told to stop, and a mark left here could cancel its
  // next analysis.
  EXPECT_TRUE(lock_analysis_queue()->cancelled_hashes.empty());
}

// One song has no row at all and the other only a failed one. Neither waits or runs, so the count
// is 0 and the failure message stays.
TEST_F(CommandsTest, CancellingSongsThatAreNotInTheQueueCountsNothing) {
  const std::vector<std::string> h = store_songs(2);
  set_analysis_status(h[1], QueuedStatus::failed("boom"));
  EXPECT_EQ(cancel_analysis(list(h)), 0u);
  EXPECT_EQ(cancel_analysis(SongTarget::whole_library()), 0u);
  EXPECT_EQ(load_analysis_queue().entries.at(h[1]), QueuedStatus::failed("boom"));
}

TEST_F(CommandsTest, CancellingTheSongBeingAnalysedLeavesItToTheJob) {
  const std::vector<std::string> h = store_songs(2);
  enqueue_hashes(h, false);
  take_next();
  set_analysis_status(h[0], QueuedStatus::analyzing(12));
  // One count for the waiting song and one for the running one. Only the running song is marked in
  // cancelled_hashes, as its job alone has to be told to stop.
  EXPECT_EQ(cancel_analysis(SongTarget::whole_library()), 2u);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(load_analysis_queue().entries.empty());
  EXPECT_EQ(lock_analysis_queue()->cancelled_hashes, (std::unordered_set<std::string>{h[0]}));
  // The job notices at its next check.
  EXPECT_TRUE(take_cancellation(h[0], h[0]));
}

TEST_F(CommandsTest, AFullResetDeletesTheSongsFilesAndFieldsAndQueuesIt) {
  const Song song = store_analysed(1);
  Song bundled = store_analysed(2);
  // The USDX entry keeps this song out of the reset even though the list names it: the count below
  // is 1, its stems stay and it is not queued.
  bundled.usdx = UsdxBundle{"/music/x.txt", "/music/x.mp3", {}, {}, {}};
  update_song(bundled.file_hash, bundled);

  EXPECT_EQ(reanalyze_full(list({song.file_hash, bundled.file_hash})), 1u);
  for (const char* suffix : {"_transcript.json", "_transcript_1.2.json", "_vocals.mp3",
                             "_instrumental.mp3", "_lyrics.json"}) {
    EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, suffix))) << suffix;
  }
  EXPECT_TRUE(std::filesystem::exists(file(song.file_hash, "_cover.jpg")));
  EXPECT_TRUE(std::filesystem::exists(file(bundled.file_hash, "_vocals.mp3")));

  const Song reset = stored(song.file_hash);
  EXPECT_FALSE(reset.is_analyzed);
  EXPECT_EQ(reset.language, std::nullopt);
  EXPECT_EQ(reset.transcript_source, std::nullopt);
  EXPECT_EQ(reset.key, std::nullopt);
  EXPECT_EQ(reset.override_key, std::nullopt);
  EXPECT_EQ(reset.tempo, 1.0);
  EXPECT_EQ(reset.key_offset, 0);
  EXPECT_EQ(pending(), (std::vector<std::string>{song.file_hash}));
}

TEST_F(CommandsTest, ATranscriptResetKeepsTheStemsAndStoresANonEmptyLanguage) {
  const Song a = store_analysed(1);
  const Song b = store_analysed(2);
  const Song lrc = store_analysed(3, TranscriptSource::Lrc);
  // The library holds three analysed songs, but the one whose transcript has the source Lrc is
  // passed over and keeps its file.
  EXPECT_EQ(reanalyze_transcript(SongTarget::whole_library(), "de"), 2u);
  EXPECT_EQ(language_override_for(load_app_config(), a.file_hash), "de");
  EXPECT_EQ(language_override_for(load_app_config(), b.file_hash), "de");
  EXPECT_TRUE(std::filesystem::exists(file(a.file_hash, "_vocals.mp3")));
  EXPECT_FALSE(std::filesystem::exists(file(a.file_hash, "_transcript.json")));
  EXPECT_FALSE(std::filesystem::exists(file(a.file_hash, "_transcript_1.2.json")));
  EXPECT_FALSE(std::filesystem::exists(file(a.file_hash, "_lyrics.json")));
  EXPECT_TRUE(std::filesystem::exists(file(lrc.file_hash, "_transcript.json")));

  // An empty language means that none was chosen: the song is reset all the same, but no override
  // is stored for it.
  const Song c = store_analysed(4);
  EXPECT_EQ(reanalyze_transcript(list({c.file_hash}), ""), 1u);
  EXPECT_EQ(language_override_for(load_app_config(), c.file_hash), std::nullopt);
}

// Three segments give two lines: the texts are trimmed, "  First line " becoming "First line", and
// the one made of blanks is dropped. The order matters because the reset deletes the only file
// that holds these texts.
TEST_F(CommandsTest, RealignMakesTheLyricsFromTheTranscriptBeforeDeletingIt) {
  const Song song = store_analysed(1);
  std::filesystem::remove(file(song.file_hash, "_lyrics.json"));
  touch(file(song.file_hash, "_transcript.json"),
        R"({"language":"en","segments":[{"text":"  First line ","start":1,"end":2,"words":[]},)"
        R"({"text":"   ","start":2,"end":3},{"text":"Second line","start":3,"end":4}]})");

  EXPECT_EQ(realign(list({song.file_hash}), std::nullopt), 1u);
  EXPECT_EQ(read_file(file(song.file_hash, "_lyrics.json")),
            "{\n  \"lines\": [\n    \"First line\",\n    \"Second line\"\n  ]\n}");
  EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, "_transcript.json")));
  EXPECT_TRUE(std::filesystem::exists(file(song.file_hash, "_vocals.mp3")));
  EXPECT_EQ(stored(song.file_hash).language, "en");  // kept: no language given
  EXPECT_EQ(pending(), (std::vector<std::string>{song.file_hash}));
}

// A segment without a text, a transcript in array form, one without segments: whatever texts
// there are become the lyrics before the transcript goes. One that is no transcript gives none.
TEST_F(CommandsTest, RealignKeepsTheLyricsOfATranscriptOfAnyShape) {
  struct Case {
    const char* transcript;
    std::optional<std::string> lyrics;
  };
  // The expected lyrics, or nullopt where no lyrics file may appear. In the second case the
  // segments stand in an array within an array: one has its text as first item, one under "text",
  // and the empty one gives no line. In the last case the number 0.75 in place of a text spoils
  // the whole transcript, so not even "Lost" is written.
  const Case cases[] = {
      {R"({"segments":[{"start":1,"end":2,"words":[]},{"text":" Kept "},{"text":"Too"}]})",
       "{\n  \"lines\": [\n    \"Kept\",\n    \"Too\"\n  ]\n}"},
      {R"([[["First"],{"text":"Second"},[]]])",
       "{\n  \"lines\": [\n    \"First\",\n    \"Second\"\n  ]\n}"},
      {R"({"language":"en","key":"Am"})", std::nullopt},
      {R"({"segments":null})", std::nullopt},
      {R"({"segments":[{"text":"Lost"},{"text":0.75}]})", std::nullopt},
  };
  int n = 1;
  for (const Case& c : cases) {
    const Song song = store_analysed(n++);
    std::filesystem::remove(file(song.file_hash, "_lyrics.json"));
    touch(file(song.file_hash, "_transcript.json"), c.transcript);

    EXPECT_EQ(realign(list({song.file_hash}), std::nullopt), 1u) << c.transcript;
    EXPECT_EQ(read_file(file(song.file_hash, "_lyrics.json")), c.lyrics) << c.transcript;
    EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, "_transcript.json")));
    EXPECT_EQ(pending().back(), song.file_hash);
  }
}

// The lyrics cannot be written (their name links into a folder that does not exist): the
// transcript, the only copy of the lyrics, stays and the song is left as it was.
TEST_F(CommandsTest, RealignLeavesASongWhoseLyricsCannotBeWritten) {
  const Song song = store_analysed(1);
  std::filesystem::remove(file(song.file_hash, "_lyrics.json"));
  std::filesystem::create_symlink(dir_ / "missing" / "lyrics.json",
                                  file(song.file_hash, "_lyrics.json"));
  const std::string transcript = R"({"segments":[{"text":"Only copy"}]})";
  touch(file(song.file_hash, "_transcript.json"), transcript);

  EXPECT_EQ(realign(list({song.file_hash}), "de"), 0u);
  EXPECT_EQ(read_file(file(song.file_hash, "_transcript.json")), transcript);
  EXPECT_TRUE(stored(song.file_hash).is_analyzed);
  EXPECT_TRUE(pending().empty());
}

// A lyrics file that is there but no good (empty, not JSON, not lyrics, a folder in its place)
// is no copy of the lyrics: they are written anew from the transcript before it goes, and where
// they cannot be, the transcript stays and the song is left as it was.
TEST_F(CommandsTest, RealignTakesADamagedLyricsFileForNone) {
  const std::string transcript = R"({"segments":[{"text":"Only copy"}]})";
  int n = 1;
  for (const char* damaged : {"", "not json", R"({"lines":7})"}) {
    const Song song = store_analysed(n++);
    touch(file(song.file_hash, "_lyrics.json"), damaged);
    touch(file(song.file_hash, "_transcript.json"), transcript);
    EXPECT_EQ(realign(list({song.file_hash}), std::nullopt), 1u) << damaged;
    EXPECT_EQ(read_file(file(song.file_hash, "_lyrics.json")),
              "{\n  \"lines\": [\n    \"Only copy\"\n  ]\n}")
        << damaged;
    EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, "_transcript.json"))) << damaged;
  }
  // The folder case stands outside the loop because it ends the other way: no file can take the
  // folder's place, so the count is 0 and the transcript is kept.
  const Song song = store_analysed(n++);
  std::filesystem::remove(file(song.file_hash, "_lyrics.json"));
  std::filesystem::create_directory(file(song.file_hash, "_lyrics.json"));
  touch(file(song.file_hash, "_transcript.json"), transcript);
  EXPECT_EQ(realign(list({song.file_hash}), std::nullopt), 0u);
  EXPECT_EQ(read_file(file(song.file_hash, "_transcript.json")), transcript);
  EXPECT_TRUE(stored(song.file_hash).is_analyzed);
}

// The transcript from store_analysed has an empty list of segments, so there is no text to lose
// and the reset goes ahead. The language given replaces the stored "en".
TEST_F(CommandsTest, RealignWithAnEmptyTranscriptWritesNoLyricsAndStillQueues) {
  const Song song = store_analysed(1);
  std::filesystem::remove(file(song.file_hash, "_lyrics.json"));
  EXPECT_EQ(realign(list({song.file_hash}), "ja"), 1u);
  EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, "_lyrics.json")));
  EXPECT_EQ(stored(song.file_hash).language, "ja");
  EXPECT_EQ(pending(), (std::vector<std::string>{song.file_hash}));
}

TEST_F(CommandsTest, DeletingTheCacheMarksTheSongUnanalysedWithoutQueuingIt) {
  const Song song = store_analysed(1);
  EXPECT_EQ(delete_song_cache(SongTarget::whole_library()), 1u);
  EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, "_vocals.mp3")));
  EXPECT_FALSE(stored(song.file_hash).is_analyzed);
  EXPECT_TRUE(pending().empty());
  // An empty queue alone would not prove that no worker was set going, so the starts are counted
  // too.
  EXPECT_EQ(test::g_workers_started.count(), 0);
}

// A song read from a bundle brings its analysis inside the file, which the library reads only when
// it first finds the file: a reset, even one asked for a whole filter, would leave it unplayable.
TEST_F(CommandsTest, ASongFromABundleKeepsTheAnalysisItCameWith) {
  // Apart from its number, only the path sets this song off from the others; its fields and files
  // are the same.
  const Song bundle = store_analysed(1, TranscriptSource::Generated, "/music/Song_abc123.KVX");

  // The lambdas bring the commands to one signature by filling in the extra argument where there
  // is one. Without captures they convert to a plain function pointer.
  const struct {
    const char* name;
    std::size_t (*run)(const SongTarget&);
  } resets[] = {
      {"full reanalysis", [](const SongTarget& t) { return reanalyze_full(t); }},
      {"transcript", [](const SongTarget& t) { return reanalyze_transcript(t, "de"); }},
      {"force transcribe", [](const SongTarget& t) { return reanalyze_force_transcribe(t); }},
      {"realign", [](const SongTarget& t) { return realign(t, std::nullopt); }},
      {"delete cache", [](const SongTarget& t) { return delete_song_cache(t); }},
  };
  int n = 2;
  for (const auto& reset : resets) {
    // A new song is needed in each round, since the earlier ones have lost their analysis and are
    // not counted again. The count of 1 below is this song and not the bundle.
    store_analysed(n++);  // the filter's other song, which the reset takes
    EXPECT_EQ(reset.run(SongTarget::whole_library()), 1u) << reset.name;
    EXPECT_EQ(reset.run(list({bundle.file_hash})), 0u) << reset.name;
    const Song kept = stored(bundle.file_hash);
    EXPECT_TRUE(kept.is_analyzed) << reset.name;
    EXPECT_EQ(kept.transcript_source, TranscriptSource::Generated) << reset.name;
    EXPECT_EQ(kept.key, "C") << reset.name;
    EXPECT_TRUE(std::filesystem::exists(file(bundle.file_hash, "_transcript.json"))) << reset.name;
    EXPECT_EQ(std::ranges::count(pending(), bundle.file_hash), 0) << reset.name;
  }
}

// Resetting the song that is being analysed must neither lose the reset (the queue would skip
// the current song) nor let the running analysis store its results over the cleared song.
TEST_F(CommandsTest, ResettingTheSongBeingAnalysedRedoesItAfterTheRunningAnalysis) {
  const Song song = store_analysed(1);
  enqueue_hashes({song.file_hash}, false);
  take_next();
  set_analysis_status(song.file_hash, QueuedStatus::analyzing(60));

  EXPECT_EQ(reanalyze_force_transcribe(list({song.file_hash})), 1u);
  EXPECT_FALSE(std::filesystem::exists(file(song.file_hash, "_transcript.json")));
  EXPECT_FALSE(stored(song.file_hash).is_analyzed);
  EXPECT_EQ(load_analysis_queue().entries.at(song.file_hash), QueuedStatus::queued());

  // The running job stops at its next check; the redo follows with its flag.
  EXPECT_TRUE(take_cancellation(song.file_hash, song.file_hash));
  // The row now stands for the redo, so the job that stops must leave it in place.
  EXPECT_EQ(load_analysis_queue().entries.at(song.file_hash), QueuedStatus::queued());
  {
    // The braces let go of the lock before take_next() works on the same queue.
    LockedAnalysisQueue queue = lock_analysis_queue();
    end_current_analysis(*queue);
  }
  EXPECT_EQ(take_next(), song.file_hash);
  EXPECT_TRUE(remove_force_transcribe_hash(song.file_hash));
}

TEST_F(CommandsTest, RefreshingMetadataNeedsASource) {
  store_songs(1);
  try {
    // No source was configured, so this has to throw; FAIL() is reached only if it returns.
    refresh_metadata(SongTarget::whole_library());
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "no active library source");
  }
}

// A one-second mono WAV file.
void write_wav(const std::filesystem::path& path) {
  std::string bytes = "RIFF";
  // Writes the lowest byte first on any machine, as WAV wants it: 8000 (0x1f40) becomes 40 1f 00
  // 00.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto put16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  const std::uint32_t samples = 8000;
  // The RIFF size counts what follows it: 36 bytes of headers and 8000 samples of 2 bytes, 16036
  // in all.
  put32(36 + samples * 2);
  bytes += "WAVEfmt ";
  // The format chunk in its fixed order: size 16, PCM (1), one channel, 8000 samples and 16000
  // bytes a second, 2 bytes a frame, 16 bits a sample.
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  bytes += "data";
  put32(samples * 2);
  bytes.append(samples * 2, '\0');
  write_file_atomically(path, bytes);
}

// The file of the second song is never written. The first song must still be updated although the
// call ends in an exception, which reports the failures after the other songs are done.
TEST_F(CommandsTest, RefreshingMetadataCollectsTheFailuresOfSingleSongs) {
  const std::filesystem::path music = dir_ / "music";
  std::filesystem::create_directories(music);
  update_app_config(
      [&](AppConfig& config) { config.library_source = LibrarySource::Folder{music}; });

  Song present = test::make_song(1, (music / "present.wav").string());
  write_wav(present.path);
  Song missing = test::make_song(2, (music / "missing.wav").string());
  insert_songs_batch(std::vector<Song>{present, missing});

  try {
    refresh_metadata(SongTarget::whole_library());
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_TRUE(std::string(error.what())
                    .starts_with("Updated 1 song(s); 1 failed: " + missing.file_hash + ": "))
        << error.what();
  }
  // The WAV file carries no tags, so the title comes from the file name.
  EXPECT_EQ(stored(present.file_hash).title, "present");
}

}  // namespace
}  // namespace quill::core
