#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/analysis_queue.hpp"
#include "backgrounds/custom/custom_backgrounds.hpp"
#include "backgrounds/stock_videos/stock_video_service.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/store/connection.hpp"
#include "media/cover.hpp"
#include "media_http/http_agent.hpp"
#include "paths/directories.hpp"
#include "platform/child_process.hpp"
#include "startup/core_startup.hpp"
#include "support/fake_http_server.hpp"
#include "support/locked_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kBody = 8u << 20;
const std::string kHash(32, 'a');

void no_worker() {}

// Every writer that leaves a temporary beside its target, by where it writes and how its
// temporaries are named.
struct Writer {
  std::string role;
  std::function<fs::path()> folder;
  std::function<bool(std::string_view)> is_temporary;
};

// "<stem><separator>" and six letters or digits, then `suffix`.
bool random_named(std::string_view name, std::string_view separator, std::string_view suffix) {
  if (!name.ends_with(suffix)) return false;
  name.remove_suffix(suffix.size());
  if (name.size() < separator.size() + 7) return false;
  for (const char c : name.substr(name.size() - 6)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  name.remove_suffix(6);
  return name.ends_with(separator);
}

std::vector<Writer> writers() {
  return {
      {"import", [] { return data_dir() / "backgrounds"; },
       [](std::string_view name) { return name.starts_with('.') && random_named(name, ".", ""); }},
      {"download", [] { return songs_cache_dir() / "sources"; },
       [](std::string_view name) { return random_named(name, ".", ".part"); }},
      {"stock", [] { return videos_dir() / "nature"; },
       [](std::string_view name) { return name.starts_with("7.mp4.") && name.ends_with(".part"); }},
      {"cover", [] { return songs_cache_dir(); },
       [](std::string_view name) { return random_named(name, "_cover.jpg.tmp-", ""); }},
  };
}

std::vector<fs::path> temporaries_of(const Writer& writer) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(writer.folder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (writer.is_temporary(it->path().filename().native())) found.push_back(it->path());
  }
  return found;
}

std::uintmax_t bytes_of(const std::vector<fs::path>& files) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const fs::path& file : files) total += fs::file_size(file, ec);
  return total;
}

// What a child does in its role: starts the writer and is killed in the middle of it. The
// downloads stall after part of the body, so they are still writing; the import and the cover
// are large enough to be caught while they write.
TEST(StartupTemporariesChild, WritesUntilKilled) {
  const std::optional<std::string> role = test::child_role();
  if (!role) GTEST_SKIP() << "runs as a child of the kill test";
  const std::string url = std::getenv("QUILL_TEST_URL");
  if (*role == "import") {
    const fs::path source = fs::path(std::getenv("QUILL_TEST_SOURCE"));
    import_custom_background_file(source, "big");
  } else if (*role == "download") {
    const HttpAgent agent;
    HttpAgentResponse response = agent.send({.url = url + "/song"});
    fs::create_directories(songs_cache_dir() / "sources");
    save_body(response, songs_cache_dir() / "sources" / (kHash + ".mp3"));
  } else if (*role == "stock") {
    StockVideoService service = default_stock_video_service();
    service.https_only_downloads = false;
    service.stall_timeout = 120s;
    download_stock_video(url + "/video", stock_video_dir(StockVideoFlavor::Nature) / "7.mp4",
                         service);
  } else if (*role == "cover") {
    fs::create_directories(songs_cache_dir());
    store_cover(songs_cache_dir(), std::string(std::size_t{256} << 20, 'c'));
  }
  std::this_thread::sleep_for(120s);  // a writer that ended first is killed as it waits
}

class KilledWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::FakeHttpServer::start([](const test::FakeRequest&) {
      test::FakeReply reply;
      reply.body = std::string(kBody, 'v');
      reply.stall_after = kBody / 2;
      return reply;
    });
    source_ = dir_ / "big.mp4";
    std::ofstream(source_) << std::string("\0\0\0\x18", 4) << "ftypisom";
    fs::resize_file(source_, std::uintmax_t{1} << 30);
  }

  // Starts the writer in a process of its own, waits until its temporary holds bytes, and
  // kills it. False when the writer never showed a temporary.
  bool kill_mid_write(const Writer& writer) {
    ChildProcessSpec spec;
    spec.program = fs::read_symlink("/proc/self/exe");
    spec.args = {"--gtest_filter=StartupTemporariesChild.WritesUntilKilled",
                 "--quill-child-role=" + writer.role};
    spec.env = {{"QUILL_TEST_URL", server_->base_url()}, {"QUILL_TEST_SOURCE", source_.string()}};
    const std::vector<fs::path> before = temporaries_of(writer);
    const auto child = ChildProcess::spawn(spec);
    bool caught = false;
    for (int i = 0; i < 60'000 && !caught && !child->has_ended(); ++i) {
      for (const fs::path& found : temporaries_of(writer)) {
        if (std::find(before.begin(), before.end(), found) == before.end()) {
          caught = caught || bytes_of({found}) > 0;
        }
      }
      if (!caught) std::this_thread::sleep_for(500us);
    }
    child->signal(SIGKILL);
    child->wait();
    return caught;
  }

  test::TempDir dir_;
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", (dir_ / "data").string()};
  std::unique_ptr<test::FakeHttpServer> server_;
  fs::path source_;
};

// A writer killed mid-write leaves its temporary; the next start removes every one that no
// living writer holds, and leaves a held one alone.
TEST_F(KilledWriters, LeaveNoTemporaryAfterTheNextStart) {
  set_analysis_worker_launcher(&no_worker);
  fs::create_directories(data_dir());
  install_library_connection(open_library_db(data_dir() / "songs.db"));
  fs::create_directories(songs_cache_dir() / "sources");
  fs::create_directories(data_dir() / "backgrounds");

  for (const Writer& writer : writers()) {
    for (int kill = 0; kill < 2; ++kill) {
      EXPECT_TRUE(kill_mid_write(writer)) << writer.role << " was never caught writing";
    }
    // The import and the stock download sweep their folder first: one is left of theirs.
    EXPECT_FALSE(temporaries_of(writer).empty()) << writer.role;
  }
  // The analyzer's own, as a killed analysis leaves them, and one a living analyzer holds.
  const fs::path analyzer_left = songs_cache_dir() / ("." + kHash + "_transcript.json.part-k1.tmp");
  const fs::path analyzer_held =
      songs_cache_dir() / ("." + kHash + "_vocals_C_1.0.mp3.part-h1.mp3");
  std::ofstream(analyzer_left) << "partial";
  std::ofstream(analyzer_held) << "partial";
  const fs::path held_download = songs_cache_dir() / "sources" / (kHash + ".Ab12Cd.part");
  std::ofstream(held_download) << "partial";
  const test::LockedFile analyzer_writer(analyzer_held);
  const test::LockedFile download_writer(held_download);

  EXPECT_EQ(init_core(), std::nullopt);
  wait_for_listing_builds();

  for (const Writer& writer : writers()) {
    const auto left = temporaries_of(writer);
    if (writer.role == "download") {
      EXPECT_EQ(left, std::vector<fs::path>{held_download});
    } else {
      EXPECT_TRUE(left.empty()) << writer.role << ": " << left.front();
    }
  }
  EXPECT_FALSE(fs::exists(analyzer_left));
  EXPECT_TRUE(fs::exists(analyzer_held));
}

}  // namespace
}  // namespace quill::core
