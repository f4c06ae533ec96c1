/*
 * Runs two media commands through the API fixture and checks what they answer: a video song whose
 * file is missing, and an export that needs a destination folder. The songs are put in the library
 * first, and the payloads then name them by file hash.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/text_decoder.hpp"
#include "media/file_hash.hpp"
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

TEST_F(MediaCommands, ExportAsksTheHostWhereAndAnswersTheBundlesPath) {
  core::Song song = test_song(4);
  song.path = dir_.path() / "song.flac";
  song.no_stems = true;
  std::ofstream(song.path) << "flac bytes";
  // Hashing has to follow the write: the temporary stream above is closed at the end of its
  // statement, so the hash covers the finished file.
  song.file_hash = core::compute_file_hash(song.path);
  add_songs({song});
  const std::string hash = song.file_hash;

  EXPECT_EQ(answer("export_song_kvx", R"({"fileHash":")" + hash + R"("})"),
            "400 export destination required");
  const std::filesystem::path out = dir_.path() / "out";
  // std::get throws if the command answered an error, which fails the test here.
  const json::Value written = std::get<json::Value>(
      call("export_song_kvx",
           json::parse(R"({"fileHash":")" + hash + R"(","destDir":")" + out.string() + R"("})")));
  const std::filesystem::path bundle(written.as_string());
  EXPECT_EQ(bundle.parent_path(), out);
  EXPECT_EQ(bundle.extension(), ".kvx");
  EXPECT_TRUE(std::filesystem::is_regular_file(bundle));
}

}  // namespace
}  // namespace quill::test
