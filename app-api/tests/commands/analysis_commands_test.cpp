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
  void SetUp() override {
    core::Song unanalysed = test_song(2);
    unanalysed.is_analyzed = false;
    add_songs({test_song(1), unanalysed});
  }
};

const std::string kSong1 = R"({"kind":"hashes","hashes":["00000000000000000000000000000001"]})";
const std::string kSong2 = R"({"kind":"hashes","hashes":["00000000000000000000000000000002"]})";

// Without the toolchain that a failed or skipped setup leaves missing, every command that would
// queue or start an analysis says so and changes nothing: no song record, no file, no queue entry.
// The commands that need no analyzer still work.
TEST_F(AnalysisCommands, ActionsThatNeedTheAnalyzerSayTheToolchainIsMissing) {
  const std::string missing =
      "The analysis toolchain is not installed. Run the setup to install it.";
  const std::string hash1 = R"("00000000000000000000000000000001")";
  const std::string lrc = R"("[00:01.00]A\n[00:05.00]B")";
  const std::filesystem::path cache = core::ensure_songs_cache_dir();
  const std::filesystem::path transcript =
      cache / "00000000000000000000000000000001_transcript.json";
  const std::filesystem::path lyrics = cache / "00000000000000000000000000000001_lyrics.json";
  std::ofstream(transcript) << R"({"segments":[],"source":"generated"})";
  const std::string song1_before =
      answer("load_songs_by_hashes", R"({"fileHashes":[)" + hash1 + "]}");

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
    const std::string answered = answer(name, payload);
    // The target commands answer 500, the lyrics editors 400, as all their refusals.
    EXPECT_EQ(answered.substr(answered.find(' ') + 1), missing) << name;
    EXPECT_EQ(answer("load_songs_by_hashes", R"({"fileHashes":[)" + hash1 + "]}"), song1_before)
        << name;
    EXPECT_EQ(core::read_file(transcript), R"({"segments":[],"source":"generated"})") << name;
    EXPECT_FALSE(std::filesystem::exists(lyrics)) << name;
    EXPECT_EQ(answer("load_analysis_queue", "null"), R"({"entries":{}})") << name;
  }
  // Arguments that do not read are still reported as such.
  EXPECT_EQ(answer("enqueue", "{}"), "400 invalid args: missing field `target`");
  EXPECT_EQ(answer("cancel_analysis", R"({"target":)" + kSong2 + "}"), "0");
  EXPECT_EQ(answer("load_lyrics", R"({"fileHash":)" + hash1 + "}"), "null");
  EXPECT_EQ(answer("apply_timed_lyrics", R"({"fileHash":)" + hash1 + R"(,"lrcText":)" + lrc + "}"),
            "null");
  const std::string applied = answer("load_songs_by_hashes", R"({"fileHashes":[)" + hash1 + "]}");
  EXPECT_NE(applied.find(R"("transcript_source":"Lrc")"), std::string::npos) << applied;
  EXPECT_NE(applied.find(R"("is_analyzed":true)"), std::string::npos) << applied;
  EXPECT_EQ(answer("delete_song_cache", R"({"target":)" + kSong1 + "}"), "1");

  install_toolchain_stand_in();
  EXPECT_EQ(answer("enqueue", R"({"target":)" + kSong2 + "}"), "1");
  EXPECT_EQ(answer("save_lyrics", R"({"fileHash":)" + hash1 + R"(,"lines":["a"]})"), "null");
}

}  // namespace
}  // namespace quill::test
