#include <gtest/gtest.h>

#include <string>

#include "support/api_fixture.hpp"

namespace quill::test {
namespace {

class MediaCommands : public ApiTest {};

TEST_F(MediaCommands, AFailedPlayableVideoIsReportedNotAnsweredAsNoVideo) {
  core::Song video = test_song(3);
  video.path = dir_.path() / "missing.mkv";
  video.is_video = true;
  add_songs({video});
  const std::string text =
      answer("ensure_playable_source_video", R"({"fileHash":")" + video.file_hash + R"("})");
  EXPECT_TRUE(text.starts_with("500 ")) << text;
}

}  // namespace
}  // namespace quill::test
