/*
 * Runs the lyrics commands against a song store and a songs cache, then checks what each left in
 * the files, the song's record and the analysis queue. Tests seed a song with store_song, call a
 * command and look at the outcome through read, stored and pending. Saving or aligning writes a
 * lyrics file and queues the song for a new analysis; applying or providing LRC text writes the
 * transcript itself. The remaining tests cover loading, refusals and failed writes, where a
 * command that fails must leave the song as it was.
 */
#include "lyrics_commands/lyrics_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/queue_fixture.hpp"
#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "support/captured_stderr.hpp"
#include "support/error_of.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// Lines at 1 s and 5 s: valid LRC for tests that need accepted text but do not look at its timing.
constexpr const char* kTwoLines = "[00:01.00]A\n[00:05.00]B";

// The helpers build cache names as the song's hash followed by a suffix, so a test can plant or
// inspect a file without going through the commands it checks.
class LyricsCommands : public test::QueueTest {
 protected:
  // An analysed song with a transcript, a tempo copy, stems and old lyrics in the songs cache.
  Song store_song(int n, bool usdx = false) {
    Song song = test::make_song(n);
    song.is_analyzed = true;
    song.transcript_source = TranscriptSource::Generated;
    song.language = "en";
    song.key = "C";
    // The override key, tempo and key offset start away from the values a reset gives (none, 1.0
    // and 0), so that a forgotten reset shows up.
    song.override_key = "D";
    song.tempo = 1.2;
    song.key_offset = 2;
    if (usdx) song.usdx = UsdxBundle{.txt_path = "/s/song.txt", .audio = "/s/song.mp3"};
    insert_songs_batch(std::vector<Song>{song});
    // The key here is "Am" while the record says "C", which lets a test tell which of the two a
    // command took.
    touch(file(song, "_transcript.json"), R"({"key":"Am","segments":[]})");
    // The suffix carries the tempo set above, 1.2.
    touch(file(song, "_transcript_1.2.json"), "{}");
    touch(file(song, "_vocals.mp3"));
    touch(file(song, "_lyrics.json"), R"({"lines":["old"]})");
    return song;
  }

  fs::path file(const Song& song, const std::string& suffix) const {
    return cache() / (song.file_hash + suffix);
  }
  std::string read(const Song& song, const std::string& suffix) const {
    // When nothing can be read the text "<missing>" takes its place, so a comparison fails with a
    // readable difference.
    return read_file(file(song, suffix)).value_or("<missing>");
  }
  // Fetches the record anew, so a test sees what the command stored and not its own copy. A song
  // that is gone makes value() throw, which fails the test.
  static Song stored(const Song& song) { return get_song_by_hash(song.file_hash).value(); }
};

TEST_F(LyricsCommands, SaveStoresTrimmedLinesAndQueuesTheSong) {
  const Song song = store_song(1);
  // Of the four entries, the empty one and the lone tab are dropped and "  a " is trimmed, which
  // leaves "a" and "b".
  save_lyrics(song.file_hash, {"  a ", "", "\t", "b"});

  // Comparing the whole text also pins the indentation and shows that plain lines get no "windows"
  // member.
  EXPECT_EQ(read(song, "_lyrics.json"), "{\n  \"lines\": [\n    \"a\",\n    \"b\"\n  ]\n}");
  EXPECT_FALSE(fs::exists(file(song, "_transcript.json")));
  EXPECT_FALSE(fs::exists(file(song, "_transcript_1.2.json")));
  // The stems do not depend on the words, so they outlive the transcripts made from the old
  // lyrics.
  EXPECT_TRUE(fs::exists(file(song, "_vocals.mp3")));
  const Song after = stored(song);
  EXPECT_FALSE(after.is_analyzed);
  EXPECT_EQ(after.transcript_source, std::nullopt);
  EXPECT_EQ(after.key, std::nullopt);
  EXPECT_EQ(after.override_key, std::nullopt);
  EXPECT_EQ(after.tempo, 1.0);
  EXPECT_EQ(after.key_offset, 0);
  // The language is kept while the key, tempo and transcript source around it are reset.
  EXPECT_EQ(after.language, "en");
  EXPECT_EQ(pending(), std::vector<std::string>{song.file_hash});
  EXPECT_EQ(load_lyrics(song.file_hash), (LyricsFile{.lines = {"a", "b"}}));
}

TEST_F(LyricsCommands, AlignStoresEachLineWithItsWindow) {
  const Song song = store_song(1);
  // A line with two stamps is sung twice. In order of time the stamps give A at 1 s, B at 5 s and
  // A again at 10 s.
  align_lrc_lyrics(song.file_hash, "[00:10.00][00:01.00]A\n[00:05.00]B");

  const std::optional<LyricsFile> file = load_lyrics(song.file_hash);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->lines, (std::vector<std::string>{"A", "B", "A"}));
  // A window ends where the next line starts. The last line has no successor and gets four
  // seconds: 10 + 4 = 14.
  EXPECT_EQ(file->windows, (std::vector<LineWindow>{{1.0, 5.0}, {5.0, 10.0}, {10.0, 14.0}}));
  // The file puts "start" before "end", while the value converted below has its members in
  // alphabetical order; both forms are pinned.
  EXPECT_NE(read(song, "_lyrics.json")
                .find("\"A\"\n  ],\n  \"windows\": [\n    {\n      \"start\": 1.0,\n"
                      "      \"end\": 5.0\n    },"),
            std::string::npos);
  EXPECT_EQ(json::to_text(lyrics_file_to_value(*file)),
            R"({"lines":["A","B","A"],"windows":[{"end":5.0,"start":1.0},)"
            R"({"end":10.0,"start":5.0},{"end":14.0,"start":10.0}]})");
  EXPECT_FALSE(stored(song).is_analyzed);
  EXPECT_EQ(pending(), std::vector<std::string>{song.file_hash});
}

TEST_F(LyricsCommands, LoadAnswersNothingForWhatItCannotRead) {
  const Song song = store_song(1);
  EXPECT_EQ(load_lyrics(song.file_hash), (LyricsFile{.lines = {"old"}}));
  EXPECT_EQ(json::to_text(lyrics_file_to_value(*load_lyrics(song.file_hash))),
            R"({"lines":["old"]})");
  // In turn: text after the object, a repeated member, no lines, a byte that is not UTF-8 and a
  // window without its end. One such fault rejects the whole file, even where the lines alone
  // could be read.
  const std::vector<std::string> unreadable = {
      R"({"lines":["a"]} x)", R"({"lines":["a"],"lines":["b"]})", R"({"windows":[]})",
      "{\"lines\":[\"\xFF\"]}", R"({"lines":["a"],"windows":[{"start":1}]})"};
  for (const std::string& text : unreadable) {
    touch(file(song, "_lyrics.json"), text);
    EXPECT_EQ(load_lyrics(song.file_hash), std::nullopt) << text;
  }
  // An array with the fields in their order is accepted too: first the lines, then null for no
  // windows.
  touch(file(song, "_lyrics.json"), R"([["a"],null])");
  EXPECT_EQ(load_lyrics(song.file_hash), (LyricsFile{.lines = {"a"}}));
  fs::remove(file(song, "_lyrics.json"));
  EXPECT_EQ(load_lyrics(song.file_hash), std::nullopt);
  // A path in place of a hash gives no lyrics and no exception.
  EXPECT_EQ(load_lyrics("../../etc/passwd"), std::nullopt);

  // Loading works for a USDX song, although the editing commands refuse it.
  const Song usdx = store_song(2, true);
  EXPECT_EQ(load_lyrics(usdx.file_hash), (LyricsFile{.lines = {"old"}}));
}

TEST_F(LyricsCommands, RefusalsComeFirstAndWriteNothing) {
  const Song usdx = store_song(1, true);
  // It has the 32 digits of a file hash but belongs to no stored song, so the lookup itself is
  // what fails.
  const std::string unknown(32, 'e');
  struct Case {
    const char* name;
    std::function<void()> command;
    std::string error;
  };
  // Several inputs break two rules at once to pin the order of the checks. "x" holds no timestamp,
  // yet for a USDX song the USDX refusal is the one reported.
  const std::vector<Case> cases = {
      {"save usdx", [&] { save_lyrics(usdx.file_hash, {"a"}); },
       "Cannot edit lyrics for USDX songs"},
      {"align usdx", [&] { align_lrc_lyrics(usdx.file_hash, "x"); },
       "Cannot edit lyrics for USDX songs"},
      {"apply usdx", [&] { apply_timed_lyrics(usdx.file_hash, "x"); },
       "Cannot edit lyrics for USDX songs"},
      {"provide usdx", [&] { provide_lrc(usdx.file_hash, "x", true); },
       "Cannot provide lyrics for USDX songs"},
      {"blank lines",
       [&] {
         // The song is unknown as well, but the complaint is about the text: content is checked
         // before the song is looked up.
         save_lyrics(unknown, {" ", ""});
       },
       "Lyrics cannot be empty"},
      {"LRC before the song", [&] { apply_timed_lyrics(unknown, "[ti:x]"); },
       "No timestamped lyric lines found in the provided LRC"},
      {"save unknown", [&] { save_lyrics(unknown, {"a"}); }, "Song not found"},
      {"align unknown", [&] { align_lrc_lyrics(unknown, kTwoLines); }, "Song not found"},
      {"apply unknown", [&] { apply_timed_lyrics(unknown, kTwoLines); }, "Song not found"},
      {"provide unknown", [&] { provide_lrc(unknown, kTwoLines, false); }, "Song not found"},
      {"malformed hash", [&] { save_lyrics("../escape", {"a"}); }, "Song not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::error_of(c.command), c.error) << c.name;
  }
  // By now every command above has been refused, so these checks cover all the cases together.
  EXPECT_EQ(read(usdx, "_lyrics.json"), R"({"lines":["old"]})");
  EXPECT_EQ(read(usdx, "_transcript.json"), R"({"key":"Am","segments":[]})");
  EXPECT_FALSE(fs::exists(cache() / (unknown + "_lyrics.json")));
  EXPECT_FALSE(fs::exists(cache() / (unknown + "_transcript.json")));
  // Joining "../escape" to the cache folder would have put the file here, one level up.
  EXPECT_FALSE(fs::exists(cache().parent_path() / "escape_lyrics.json"));
  EXPECT_TRUE(pending().empty());
}

TEST_F(LyricsCommands, ApplyMakesTheTranscriptAndKeepsStemsAndKey) {
  Song song = store_song(1);
  song.key.reset();  // the old transcript's key is taken instead
  update_song(song.file_hash, song);
  // The word stamps split the line: "Hel" runs from 1.0 to 1.5, where "lo" starts. No line
  // follows, so "lo" and the line end four seconds after the line's start, at 5.0.
  apply_timed_lyrics(song.file_hash, "[00:01.00]<00:01.00>Hel <00:01.50>lo");

  EXPECT_EQ(read(song, "_transcript.json"),
            "{\n  \"key\": \"Am\",\n  \"language\": \"en\",\n  \"no_stems\": false,\n"
            "  \"segments\": [\n    {\n      \"end\": 5.0,\n      \"start\": 1.0,\n"
            "      \"text\": \"Hel lo\",\n      \"words\": [\n        {\n          \"end\": 1.5,\n"
            "          \"start\": 1.0,\n          \"word\": \"Hel\"\n        },\n        {\n"
            "          \"end\": 5.0,\n          \"start\": 1.5,\n          \"word\": \"lo\"\n"
            "        }\n      ]\n    }\n  ],\n  \"source\": \"lrc\",\n  \"tempo\": 1.0\n}");
  // The old lyrics go, as the new transcript now holds the words.
  EXPECT_FALSE(fs::exists(file(song, "_lyrics.json")));
  EXPECT_FALSE(fs::exists(file(song, "_transcript_1.2.json")));
  EXPECT_TRUE(fs::exists(file(song, "_vocals.mp3")));
  const Song after = stored(song);
  EXPECT_TRUE(after.is_analyzed);
  EXPECT_EQ(after.transcript_source, TranscriptSource::Lrc);
  EXPECT_EQ(after.key, "Am");
  EXPECT_EQ(after.override_key, std::nullopt);
  EXPECT_EQ(after.tempo, 1.0);
  EXPECT_EQ(after.key_offset, 0);
  // Applying completes the song by itself: the transcript is written and the stems are kept, so no
  // analysis is queued.
  EXPECT_TRUE(pending().empty());

  // Without a key anywhere the transcript's key is null.
  const Song other = store_song(2);
  Song keyless = other;
  keyless.key.reset();
  update_song(other.file_hash, keyless);
  fs::remove(file(other, "_transcript.json"));
  apply_timed_lyrics(other.file_hash, kTwoLines);
  // Members are written in alphabetical order, so "key" comes first and these 16 characters cover
  // it whole.
  EXPECT_EQ(read(other, "_transcript.json").substr(0, 16), "{\n  \"key\": null,");
}

TEST_F(LyricsCommands, ProvideWithStemsQueuesSeparationKeepingTheTranscript) {
  const Song song = store_song(1);
  provide_lrc(song.file_hash, kTwoLines, true);
  const std::string transcript = read(song, "_transcript.json");
  // Unlike applying, providing carries over neither the record's "C" nor the old transcript's
  // "Am".
  EXPECT_NE(transcript.find("\"key\": null,\n  \"language\": \"en\",\n  \"no_stems\": false"),
            std::string::npos)
      << transcript;
  EXPECT_FALSE(fs::exists(file(song, "_lyrics.json")));
  EXPECT_FALSE(stored(song).is_analyzed);
  EXPECT_EQ(stored(song).language, "en");
  EXPECT_EQ(pending(), std::vector<std::string>{song.file_hash});
  // A true result means that the hash was marked, which is how the queued analysis knows to keep
  // the provided transcript.
  EXPECT_TRUE(remove_skip_transcription_hash(song.file_hash));
}

TEST_F(LyricsCommands, ProvideWithoutStemsDetectsTheKeyAlone) {
  const Song song = store_song(1);
  // Capturing starts before the command, because the background job may log at any moment after
  // it.
  const test::CapturedStderr log;
  provide_lrc(song.file_hash, kTwoLines, false);
  const std::string transcript = read(song, "_transcript.json");
  EXPECT_NE(transcript.find("\"key\": null,\n  \"language\": \"en\",\n  \"no_stems\": true,"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("\"source\": \"lrc\",\n  \"tempo\": 1.0\n}"), std::string::npos);
  const Song after = stored(song);
  // The song counts as analysed as soon as the command returns; the key detection goes on
  // separately.
  EXPECT_TRUE(after.is_analyzed);
  EXPECT_TRUE(after.no_stems);
  EXPECT_EQ(after.transcript_source, TranscriptSource::Lrc);
  EXPECT_TRUE(pending().empty());

  // No analyzer here: the background key detection fails; wait for it to end.
  const std::string ended = "[analyzer] LRC key detection failed for " + song.file_hash;
  // The limit ends the wait if the message never comes; the check after the loop then fails and
  // shows the log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log.text().find(ended) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(log.text().find(ended), std::string::npos) << log.text();
}

// The new file cannot be written (a folder stands at its name): the command fails with the
// cause and the song's old lyrics, transcripts and record stay as they were.
TEST_F(LyricsCommands, AFailedWriteLosesNothing) {
  const Song song = store_song(1);
  // The file has to go first, since a directory cannot be created over it.
  fs::remove(file(song, "_transcript.json"));
  fs::create_directory(file(song, "_transcript.json"));
  const std::vector<std::function<void()>> transcript_writers = {
      [&] { apply_timed_lyrics(song.file_hash, kTwoLines); },
      [&] { provide_lrc(song.file_hash, kTwoLines, true); },
      [&] { provide_lrc(song.file_hash, kTwoLines, false); },
  };
  for (const auto& command : transcript_writers) {
    // rfind with position 0 tests for a prefix, so whatever follows the cause in the message is
    // left open.
    EXPECT_EQ(test::error_of(command).rfind("Failed to write transcript: Is a directory", 0), 0u);
    // This holds only if the old lyrics and the tempo copy are removed after the new transcript is
    // written. Removing them first would lose them here.
    EXPECT_EQ(read(song, "_lyrics.json"), R"({"lines":["old"]})");
    EXPECT_TRUE(fs::exists(file(song, "_transcript_1.2.json")));
    EXPECT_EQ(stored(song), song);
  }

  const Song other = store_song(2);
  fs::remove(file(other, "_lyrics.json"));
  fs::create_directory(file(other, "_lyrics.json"));
  // The same rule for the commands that write lyrics: the transcripts and the record may be
  // cleared only once the new file is in place.
  EXPECT_EQ(test::error_of([&] {
              save_lyrics(other.file_hash, {"new"});
            }).rfind("Failed to write lyrics file: Is a directory", 0),
            0u);
  EXPECT_EQ(test::error_of([&] {
              align_lrc_lyrics(other.file_hash, kTwoLines);
            }).rfind("Failed to write lyrics file: Is a directory", 0),
            0u);
  EXPECT_EQ(read(other, "_transcript.json"), R"({"key":"Am","segments":[]})");
  EXPECT_TRUE(fs::exists(file(other, "_transcript_1.2.json")));
  EXPECT_EQ(stored(other), other);
  EXPECT_TRUE(pending().empty());
}

}  // namespace
}  // namespace quill::core
