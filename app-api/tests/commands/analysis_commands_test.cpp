#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Without the toolchain that a failed or skipped setup leaves missing, the actions that would
// queue songs for the analyzer say so and queue nothing; the others still work.
TEST_F(AnalysisCommands, ActionsThatNeedTheAnalyzerSayTheToolchainIsMissing) {
  const std::string missing =
      "500 The analysis toolchain is not installed. Run the setup to install it.";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"enqueue", R"({"target":)" + kSong2 + "}"},
      {"reanalyze_full", R"({"target":)" + kSong1 + "}"},
      {"reanalyze_transcript", R"({"target":)" + kSong1 + R"(,"language":null})"},
      {"reanalyze_force_transcribe", R"({"target":)" + kSong1 + "}"},
      {"realign", R"({"target":)" + kSong1 + R"(,"language":"de"})"},
  };
  for (const auto& [name, payload] : refused) {
    EXPECT_EQ(answer(name, payload), missing) << name;
  }
  EXPECT_EQ(answer("load_analysis_queue", "null"), R"({"entries":{}})");
  const std::string song1 =
      answer("load_songs_by_hashes", R"({"fileHashes":["00000000000000000000000000000001"]})");
  EXPECT_NE(song1.find(R"("is_analyzed":true)"), std::string::npos) << song1;
  // Arguments that do not read are still reported as such.
  EXPECT_EQ(answer("enqueue", "{}"), "400 invalid args: missing field `target`");
  EXPECT_EQ(answer("cancel_analysis", R"({"target":)" + kSong2 + "}"), "0");
  EXPECT_EQ(answer("delete_song_cache", R"({"target":)" + kSong1 + "}"), "1");

  install_toolchain_stand_in();
  EXPECT_EQ(answer("enqueue", R"({"target":)" + kSong2 + "}"), "1");
}

}  // namespace
}  // namespace quill::test
