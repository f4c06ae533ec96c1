/*
 * Checks the background commands: custom backgrounds added, resolved and removed, and the stock
 * video cache with the worker that trims it. The first test follows the configuration that the
 * commands answer with and makes sure that the stored token is not in it. The second compares the
 * immediate answer with the events that the worker sends through the host afterwards, so it has to
 * wait for that worker before it counts.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backgrounds/custom/custom_backgrounds.hpp"
#include "backgrounds/stock_videos/stock_video_worker.hpp"
#include "config/config_file.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "paths/directories.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_stock_video_service.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class BackgroundCommands : public ApiTest {};

TEST_F(BackgroundCommands, CustomBackgroundsAnswerTheSettingsWithoutTheCredential) {
  // Stores a source with a token first, so that the answers below have something to leave out.
  core::update_app_config([](core::AppConfig& config) {
    config.library_source = core::LibrarySource::Jellyfin{
        .base_url = "http://j", .user_id = "u", .username = "n", .access_token = "hunter2"};
  });
  const json::Value added = std::get<json::Value>(
      call("add_custom_background_url",
           std::string_view(R"({"name":" Sky ","url":"https://Example.org/sky.webm"})")));
  EXPECT_THAT(json::to_text(added), Not(HasSubstr("hunter2")));
  const json::Value& entry = added.find("custom_backgrounds")->as_array().at(0);
  // The name was sent as " Sky " and is stored trimmed. The payload gives no type, so "video" is
  // worked out from the link.
  EXPECT_EQ(entry.find("name")->as_string(), "Sky");
  EXPECT_EQ(entry.find("background_type")->as_string(), "video");
  EXPECT_EQ(json::to_text(*entry.find("source")),
            R"({"kind":"url","url":"https://example.org/sky.webm"})");
  const std::string id = entry.find("id")->as_string();

  const fs::path shader = dir_.path() / "wave.frag";
  std::ofstream(shader) << "void main() {}";
  // A new entry goes to the end of the list, so back() is the shader just imported.
  const std::string managed =
      core::import_custom_background_file(shader, "Wave").custom_backgrounds.back().id;
  const std::string args = R"({"id":")" + managed + R"("})";
  EXPECT_EQ(answer("load_custom_background_shader", args), R"("void main() {}")");
  EXPECT_THAT(answer("resolve_custom_background_path", args), HasSubstr("/backgrounds/" + managed));
  EXPECT_EQ(answer("resolve_custom_background_path", R"({"id":")" + id + R"("})"),
            "400 linked background does not have a managed file");

  const json::Value removed = std::get<json::Value>(
      call("remove_custom_background", std::string_view(R"({"id":")" + id + R"("})")));
  // The linked entry is gone and the imported shader remains.
  EXPECT_EQ(removed.find("custom_backgrounds")->as_array().size(), 1U);
  EXPECT_EQ(removed.find("library_source")->find("access_token")->as_string(), "[redacted]");
}

// The answer is the cache as it is; the worker started beside it announces through the host
// what it changes, here the two oldest of eight videos trimmed away.
TEST_F(BackgroundCommands, FetchPixabayVideosAnswersTheCacheAndItsWorkerAnnounces) {
  FakeStockVideoService fake("12345678-0123456789abcdef0123456789a");
  // Points the client at the fake service; the key below has to match the one the fake was given.
  ScopedEnv url("QUILLBORANT_PIXABAY_URL", fake.base_url());
  ScopedEnv key("QUILLBORANT_PIXABAY_KEY", "12345678-0123456789abcdef0123456789a");
  fake.set_videos({{.id = 1}});
  const fs::path folder = core::stock_video_dir(core::StockVideoFlavor::Nature);
  std::vector<std::string> cached;
  for (int i = 0; i < 8; ++i) {
    const fs::path path = folder / (std::to_string(i) + ".mp4");
    std::ofstream(path) << "video";
    // Fixed times one second apart make the order by age certain; files written in a quick loop
    // could share a timestamp.
    const timespec times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    cached.push_back(path.string());
  }
  // Writing the file again also gives it the present time, so video 1 becomes the newest. From
  // oldest to newest the order is now 0, 2, 3, 4, 5, 6, 7, 1, which is why 0 and 2 are evicted
  // below.
  std::ofstream(folder / "1.mp4") << "video";  // the service's one hit is on disk already

  const json::Value answer = std::get<json::Value>(
      call("fetch_pixabay_videos", std::string_view(R"({"flavor":"nature"})")));
  std::vector<std::string> answered;
  for (const json::Value& path : answer.as_array()) answered.push_back(path.as_string());
  // The two paths evicted later are still expected here; the order is left open.
  EXPECT_THAT(answered, ::testing::UnorderedElementsAreArray(cached));

  ASSERT_TRUE(host_->wait_for_events(2));
  // Waiting for the end of the work as well means that a third event would have arrived before the
  // count.
  ASSERT_TRUE(core::wait_for_stock_video_work(std::chrono::seconds(30)));
  const std::vector<std::string> events = host_->payloads("pixabay-video-downloaded");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_THAT(events[0], HasSubstr(R"("evicted_path":")" + cached[0] + R"(","flavor":"nature")"));
  EXPECT_THAT(events[1], HasSubstr(R"("evicted_path":")" + cached[2] + R"(")"));
  EXPECT_EQ(core::list_cached_stock_videos(core::StockVideoFlavor::Nature).size(), 6U);
}

}  // namespace
}  // namespace quill::test
