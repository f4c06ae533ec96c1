/*
 * Checks what the analysis commands answer with and without the toolchain, and which refusal comes
 * first when several apply. Both tests send command names with JSON payloads through the fixture
 * and compare the text that comes back, which begins with the status for an error. After a refusal
 * they look at the disk and the queue again, since a refused command must leave no trace. The
 * fixture starts with two songs, the second marked as unanalysed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "support/api_fixture.hpp"

namespace quill::test {
namespace {

class AnalysisCommands : public ApiTest {
 protected:
  // Song 2 is marked unanalysed so that enqueue finds one song to queue.
  void SetUp() override {
    core::Song unanalysed = test_song(2);
    unanalysed.is_analyzed = false;
    add_songs({test_song(1), unanalysed});
  }
};

// A target names its songs by a list of hashes, here one each, so the commands that answer with a
// count give 1 or 0 below.
const std::string kSong1 = R"({"kind":"hashes","hashes":["00000000000000000000000000000001"]})";
const std::string kSong2 = R"({"kind":"hashes","hashes":["00000000000000000000000000000002"]})";

// Without the toolchain that a failed or skipped setup leaves missing, every command that would
// queue or start an analysis says so and changes nothing: no song record, no file, no queue entry.
// The commands that need no analyzer still work.
TEST_F(AnalysisCommands, ActionsThatNeedTheAnalyzerSayTheToolchainIsMissing) {
  const std::string missing =
      "The analysis toolchain is not installed. Run the setup to install it.";
  const std::string hash1 = R"("00000000000000000000000000000001")";
  // In a raw string the \n stays two characters, which JSON then reads as the line break between
  // the two stamped lines.
  const std::string lrc = R"("[00:01.00]A\n[00:05.00]B")";
  const std::filesystem::path cache = core::ensure_songs_cache_dir();
  const std::filesystem::path transcript =
      cache / "00000000000000000000000000000001_transcript.json";
  const std::filesystem::path lyrics = cache / "00000000000000000000000000000001_lyrics.json";
  // Gives the refused commands a file they could damage. The temporary stream closes at the end of
  // the statement, so the text is on disk before the first command runs.
  std::ofstream(transcript) << R"({"segments":[],"source":"generated"})";
  // Read through the same command as in the loop, so the two texts can be compared whole.
  const std::string song1_before =
      answer("load_songs_by_hashes", R"({"fileHashes":[)" + hash1 + "]}");

  // The payloads are complete, so that a refusal cannot come from the argument reader.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"enqueue", R"({"target":)" + kSong2 + "}"},
      {"reanalyze_full", R"({"target":)" + kSong1 + "}"},
      {"reanalyze_transcript", R"({"target":)" + kSong1 + R"(,"language":null})"},
      {"reanalyze_force_transcribe", R"({"target":)" + kSong1 + "}"},
      {"realign", R"({"target":)" + kSong1 + R"(,"language":"de"})"},
      {"save_lyrics", R"({"fileHash":)" + hash1 + R"(,"lines":["a","b"]})"},
      {"align_lrc_lyrics", R"({"fileHash":)" + hash1 + R"(,"lrcText":)" + lrc + "}"},
      {"provide_lrc",
       R"({"fileHash":)" + hash1 + R"(,"lrcText":)" + lrc + R"(,"separateStems":true})"},
  };
  for (const auto& [name, payload] : refused) {
    // One refusal, one status, whichever command meets it.
    EXPECT_EQ(answer(name, payload), "400 " + missing) << name;
    // Checked after each command and not once at the end, so that a change is blamed on the
    // command that made it.
    EXPECT_EQ(answer("load_songs_by_hashes", R"({"fileHashes":[)" + hash1 + "]}"), song1_before)
        << name;
    EXPECT_EQ(core::read_file(transcript), R"({"segments":[],"source":"generated"})") << name;
    EXPECT_FALSE(std::filesystem::exists(lyrics)) << name;
    EXPECT_EQ(answer("load_analysis_queue", "null"), R"({"entries":{}})") << name;
  }
  // Arguments that do not read are still reported as such.
  EXPECT_EQ(answer("enqueue", "{}"), "400 invalid args: missing field `target`");
  // Nothing was queued above, so there is nothing to cancel and the count is 0.
  EXPECT_EQ(answer("cancel_analysis", R"({"target":)" + kSong2 + "}"), "0");
  // The refused save_lyrics left no lyrics file, and missing lyrics are answered with null and not
  // with an error.
  EXPECT_EQ(answer("load_lyrics", R"({"fileHash":)" + hash1 + "}"), "null");
  // Here null means success without a value, so the song's record has to be loaded to see the
  // effect.
  EXPECT_EQ(answer("apply_timed_lyrics", R"({"fileHash":)" + hash1 + R"(,"lrcText":)" + lrc + "}"),
            "null");
  const std::string applied = answer("load_songs_by_hashes", R"({"fileHashes":[)" + hash1 + "]}");
  // The transcript written above had the source "generated"; the applied text has replaced it.
  EXPECT_NE(applied.find(R"("transcript_source":"Lrc")"), std::string::npos) << applied;
  EXPECT_NE(applied.find(R"("is_analyzed":true)"), std::string::npos) << applied;
  EXPECT_EQ(answer("delete_song_cache", R"({"target":)" + kSong1 + "}"), "1");

  // From here on the toolchain counts as installed. Two commands that were refused above now
  // succeed, which shows that its absence was what held them back.
  install_toolchain_stand_in();
  EXPECT_EQ(answer("enqueue", R"({"target":)" + kSong2 + "}"), "1");
  EXPECT_EQ(answer("save_lyrics", R"({"fileHash":)" + hash1 + R"(,"lines":["a"]})"), "null");
}

// Without the toolchain, a lyrics editor's own refusals come first: the user is not sent to a
// multi-GB setup for an edit that would be refused anyway. Nothing is written either way.
TEST_F(AnalysisCommands, TheEditorsOwnRefusalsComeBeforeTheMissingToolchain) {
  core::Song usdx = test_song(3);
  // The bundle is what makes song 3 a USDX song; the payloads that name it are otherwise
  // acceptable.
  usdx.usdx = core::UsdxBundle{"/songs/usdx/song.txt", "/songs/usdx/song.mp3", {}, {}, {}};
  add_songs({usdx});
  const std::string h1 = R"("00000000000000000000000000000001")";
  const std::string h3 = R"("00000000000000000000000000000003")";
  // Has the form of a hash but belongs to none of the songs, so it is the lookup that refuses it.
  const std::string unknown = R"("0000000000000000000000000000000f")";
  const std::string lrc = R"("[00:01.00]A\n[00:05.00]B")";
  const std::string missing =
      "400 The analysis toolchain is not installed. Run the setup to install it.";
  // For each command, the row with song 1 and usable text is the one that gets as far as the
  // toolchain check; the other rows must be stopped earlier by a reason of their own.
  const struct {
    const char* name;
    std::string payload;
    std::string expected;
  } cases[] = {
      {"save_lyrics", R"({"fileHash":)" + h3 + R"(,"lines":["a"]})",
       "400 Cannot edit lyrics for USDX songs"},
      {"save_lyrics", R"({"fileHash":)" + h1 + R"(,"lines":[" ",""]})",
       "400 Lyrics cannot be empty"},
      {"save_lyrics", R"({"fileHash":)" + unknown + R"(,"lines":["a"]})", "400 Song not found"},
      {"save_lyrics", R"({"fileHash":)" + h1 + R"(,"lines":["a"]})", missing},
      {"align_lrc_lyrics", R"({"fileHash":)" + h3 + R"(,"lrcText":)" + lrc + "}",
       "400 Cannot edit lyrics for USDX songs"},
      {"align_lrc_lyrics", R"({"fileHash":)" + unknown + R"(,"lrcText":)" + lrc + "}",
       "400 Song not found"},
      {"align_lrc_lyrics", R"({"fileHash":)" + h1 + R"(,"lrcText":)" + lrc + "}", missing},
      {"provide_lrc", R"({"fileHash":)" + h3 + R"(,"lrcText":)" + lrc + R"(,"separateStems":true})",
       "400 Cannot provide lyrics for USDX songs"},
      {"provide_lrc",
       R"({"fileHash":)" + unknown + R"(,"lrcText":)" + lrc + R"(,"separateStems":true})",
       "400 Song not found"},
      {"provide_lrc", R"({"fileHash":)" + h1 + R"(,"lrcText":)" + lrc + R"(,"separateStems":true})",
       missing},
  };
  const std::filesystem::path cache = core::ensure_songs_cache_dir();
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.name, c.payload), c.expected) << c.name << " " << c.payload;
    // Stricter than looking for a certain file: this test puts nothing into the cache itself, so
    // whatever appears there was written by the refused command.
    EXPECT_TRUE(std::filesystem::is_empty(cache)) << c.name << " " << c.payload;
    EXPECT_EQ(answer("load_analysis_queue", "null"), R"({"entries":{}})") << c.name;
  }
  // An LRC text that does not read is refused as such, before the toolchain too.
  const std::string bad =
      answer("align_lrc_lyrics", R"({"fileHash":)" + h1 + R"(,"lrcText":"no stamps here"})");
  // rfind with position 0 can match at the very start alone, so this asks whether the text begins
  // with "400 ".
  EXPECT_EQ(bad.rfind("400 ", 0), 0U) << bad;
  // The exact wording is left open; it just must not send the user to the setup.
  EXPECT_EQ(bad.find("toolchain"), std::string::npos) << bad;
}

}  // namespace
}  // namespace quill::test
