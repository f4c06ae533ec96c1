/*
 * Tests `/api/asset`, which serves pictures from allowed folders, by fetching real files from a
 * running server. The fixture points the data path variable at a temporary tree, starts the server
 * and then fills the tree; the tests ask through `get` and compare status, headers and body. They
 * cover conditional requests, byte ranges, a FIFO with a picture's name, refusals and malformed
 * queries. The last test calls the HTTP date functions directly, without a server.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "http_text/percent_encoding.hpp"
#include "media/file_responder.hpp"
#include "support/range_cases.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A base directory whose songs cache holds a 5,000-byte cover, beside files that must stay out.
class AssetTest : public ::testing::Test {
 protected:
  // The server is already running when these files are written, as members are built before SetUp
  // runs.
  void SetUp() override {
    // The letters repeat every 26 bytes, so a range that starts one byte off gives another text.
    // Byte 100, for example, is `w`, as 100 % 26 is 22.
    for (int i = 0; i < 5000; ++i) cover_bytes_.push_back(static_cast<char>('a' + i % 26));
    write(cache() / "cover.jpg", cover_bytes_);
    write(cache() / "ten.jpg", kRangeCaseContent);
    write(cache() / "vocals.mp3", "mp3");
    write(cache() / "odd name+x.png", "png");
    write(dir_ / "base" / "config.json", "{}");
    // Has a picture's suffix and lies just above the base directory, so only its place can be the
    // reason to refuse it.
    write(dir_ / "outside.jpg", "secret picture");
    // The link itself lies in the cache, but its target does not. A check of the path as written
    // would let it through.
    fs::create_symlink(dir_ / "outside.jpg", cache() / "link.jpg");
    // Outside the base directory, so it can be served only after the configuration names this
    // folder as the library. The upper-case suffix tests that case does not matter.
    write(library() / "Album" / "FRONT.PNG", "front");
  }
  fs::path cache() const { return dir_ / "base" / "cache"; }
  fs::path library() const { return dir_ / "music"; }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next request reads it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The path is encoded, but extra_query is appended as it stands and must bring its own `&`. It
  // touches no fixture state that changes, which lets the FIFO test call it from several threads.
  HttpAnswer get(const fs::path& path, const std::string& extra_query = "", Headers headers = {},
                 const std::string& method = "GET") {
    headers.emplace_back("x-quillborant-token", kToken);
    return http_request(server_.port(), method,
                        "/api/asset?path=" + core::percent_encode(path.string(), "/") + extra_query,
                        headers);
  }
  // Refusals must not differ, or the answer would tell whether a file outside the roots exists.
  void expect_refused(const HttpAnswer& a, const std::string& what) {
    EXPECT_EQ(a.status, 404u) << what;
    EXPECT_EQ(a.body, "media path not found or outside media roots") << what;
    EXPECT_FALSE(a.has("content-type")) << what;
    EXPECT_FALSE(a.has("cache-control")) << what;
  }

  // The order of these members matters. The variable needs the directory's path and must be set
  // before the server starts; in the reverse order of destruction the server goes first, then the
  // variable and the directory.
  TempDir dir_;
  ScopedEnv env_{"QUILLBORANT_DATA_PATH", (dir_ / "base").string()};
  TestServer server_;
  std::string cover_bytes_;
};

TEST_F(AssetTest, ServesACoverWithItsHeaders) {
  const HttpAnswer a = get(cache() / "cover.jpg");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, cover_bytes_);
  EXPECT_EQ(a.header("content-type"), "image/jpeg");
  EXPECT_EQ(a.header("cache-control"), "private, max-age=300");
  EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(a.header("accept-ranges"), "bytes");
  EXPECT_EQ(a.header("content-length"), "5000");
  // Kept as the server wrote it and sent back below, where the unchanged file must give 304.
  const std::string modified = a.header("last-modified");
  EXPECT_TRUE(modified.ends_with(" GMT")) << modified;

  const HttpAnswer head = get(cache() / "cover.jpg", "", {}, "HEAD");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "5000");
  EXPECT_EQ(head.body, "");

  EXPECT_EQ(get(cache() / "cover.jpg", "", {{"If-Modified-Since", modified}}).status, 304u);
  // The file was written long after this date in 1994, so the condition that it be unmodified
  // since then fails.
  EXPECT_EQ(
      get(cache() / "cover.jpg", "", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}})
          .status,
      412u);
  // A "+" in the query is a space, as form encoding has it.
  const HttpAnswer plus = http_request(server_.port(), "GET",
                                       "/api/asset?path=" + cache().string() + "/odd+name%2Bx.png",
                                       {{"x-quillborant-token", kToken}});
  // The `+` became a space and `%2B` a plus, so the name found is `odd name+x.png`. Read without
  // form decoding, the `+` would ask for a file that is not there.
  EXPECT_EQ(plus.status, 200u);
  EXPECT_EQ(plus.body, "png");
}

TEST_F(AssetTest, Ranges) {
  // The end lies past the last byte, 4999, and is cut back to it: the answer holds 4,900 bytes and
  // is still a 206, not an error.
  const HttpAnswer a = get(cache() / "cover.jpg", "", {{"Range", "bytes=100-99999"}});
  EXPECT_EQ(a.status, 206u);
  EXPECT_EQ(a.header("content-range"), "bytes 100-4999/5000");
  EXPECT_EQ(a.body, cover_bytes_.substr(100));
  EXPECT_EQ(a.header("cache-control"), "private, max-age=300");
}

// The rows every reader of Range headers shares. Several ranges are refused, unlike on the
// media server: this responder serves no multipart answers.
TEST_F(AssetTest, RangeTable) {
  const std::string content = kRangeCaseContent;
  for (const RangeCase& row : read_range_cases()) {
    SCOPED_TRACE(row.range);
    const HttpAnswer a = get(cache() / "ten.jpg", "", {{"Range", row.range}});
    // These three defaults are the answer for a header that is ignored, so the case Whole has
    // nothing to change.
    unsigned status = 200;
    std::string body = content;
    std::string content_range = "<absent>";
    switch (row.outcome) {
      case RangeCase::Outcome::Bytes:
        status = 206;
        // Both ends of a range are included, hence the 1: first 2 and last 3 are two bytes.
        body = content.substr(row.first, row.last - row.first + 1);
        content_range =
            "bytes " + std::to_string(row.first) + "-" + std::to_string(row.last) + "/10";
        break;
      case RangeCase::Outcome::Several:
        status = 416;
        body = "Cannot serve multipart range requests";
        // A refused range names no bytes, only the size of the file, from which the client can
        // form a range that fits.
        content_range = "bytes */10";
        break;
      case RangeCase::Outcome::Unsatisfiable:
        status = 416;
        body = "";
        content_range = "bytes */10";
        break;
      case RangeCase::Outcome::Whole:
        break;
    }
    EXPECT_EQ(a.status, status);
    EXPECT_EQ(a.body, body);
    EXPECT_EQ(a.header("content-range"), content_range);
    EXPECT_EQ(a.header("cache-control"), "private, max-age=300");
  }
}

// A range applies only to the version of the file that the client holds a part of; any other
// condition gets the whole file.
TEST_F(AssetTest, IfRange) {
  // The date comes from the server itself, so the first row matches to the second, the finest step
  // an HTTP date has.
  const std::string modified = get(cache() / "ten.jpg").header("last-modified");
  struct Case {
    std::string condition;
    unsigned status;
    std::string body;
  };
  // `bytes=2-3` of the ten-byte file is `23`. A condition that fails, or cannot be read as a date,
  // never leads to an error, only to a 200 with the whole content.
  const std::vector<Case> cases = {
      {modified, 206, "23"},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 200, kRangeCaseContent},
      {"\"an-entity-tag\"", 200, kRangeCaseContent},
      {"W/\"weak\"", 200, kRangeCaseContent},
      {"not a date", 200, kRangeCaseContent},
  };
  for (const Case& c : cases) {
    const HttpAnswer a =
        get(cache() / "ten.jpg", "", {{"Range", "bytes=2-3"}, {"If-Range", c.condition}});
    EXPECT_EQ(a.status, c.status) << c.condition;
    EXPECT_EQ(a.body, c.body) << c.condition;
  }
  // Without a Range header there is nothing for it to decide.
  EXPECT_EQ(get(cache() / "ten.jpg", "", {{"If-Range", modified}}).status, 200u);
}

// Lets go of every request still waiting in open() on the FIFO, so that a failing run ends.
void release_fifo_readers(const fs::path& fifo) {
  // Several rounds, because a request may reach its open() only after an earlier round has passed.
  for (int i = 0; i < 16; ++i) {
    // Opening a FIFO for writing without blocking succeeds only while a reader has it open or
    // waits to open it; otherwise it fails at once. This loop therefore cannot hang when the
    // server has no reader there.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
}

// Opening a FIFO waits for a writer; one with a cover's name must not take a thread of the
// server. Each request is answered at once, and the server goes on answering others.
TEST_F(AssetTest, AFifoIsAnsweredAtOnceAndHoldsNoThread) {
  const fs::path fifo = cache() / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More at once than the server has threads.
  std::vector<std::future<HttpAnswer>> pending;
  // The requests need threads of their own, as each blocks until its answer has come.
  for (int i = 0; i < 4; ++i) {
    pending.push_back(std::async(std::launch::async, [&] { return get(fifo); }));
  }
  auto page = std::async(std::launch::async, [&] {
    return http_request(server_.port(), "GET", "/q", {{"x-quillborant-token", kToken}});
  });
  // The bound only matters when the server hangs; a sound server answers at once.
  const bool answered = page.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Must come before the assertion. If that leaves the test, the futures wait for their threads,
  // and a request stuck in open() would keep them waiting.
  release_fifo_readers(fifo);
  ASSERT_TRUE(answered) << "the server stopped answering";
  EXPECT_EQ(page.get().status, 200u);
  for (auto& answer : pending) {
    const HttpAnswer a = answer.get();
    // The path lies in the cache and has a cover's name, so this is not the 404 of a refused path
    // but a failure to serve the file, with an empty body.
    EXPECT_EQ(a.status, 500u);
    EXPECT_EQ(a.body, "");
  }
}

TEST_F(AssetTest, EveryRefusalIsTheSame404) {
  // The cover itself is served elsewhere in these tests; here the download flag alone turns it
  // into a refusal.
  expect_refused(get(cache() / "cover.jpg", "&download=true"), "download");
  expect_refused(get(cache() / "vocals.mp3"), "a stem is no cover");
  expect_refused(get(cache() / "missing.jpg"), "missing");
  // Two steps up from `base/cache` lead to the temporary directory, so this names the existing
  // `outside.jpg`, not a missing file.
  expect_refused(get(cache() / ".." / ".." / "outside.jpg"), "..");
  expect_refused(get(cache() / "link.jpg"), "a link out of the cache");
  expect_refused(get(dir_ / "base" / "config.json"), "settings");
  expect_refused(get(library() / "Album" / "FRONT.PNG"), "library is no folder yet");

  // The file just refused is served once its folder is saved as the library. The server is not
  // started again, so it must take up the saved configuration while it runs.
  core::AppConfig config = core::default_app_config();
  config.library_source = core::LibrarySource(core::LibrarySource::Folder{library()});
  core::save_app_config(config);
  EXPECT_EQ(get(library() / "Album" / "FRONT.PNG").status, 200u);
  EXPECT_EQ(get(library() / "Album" / "FRONT.PNG").header("content-type"), "image/png");
}

// A query that cannot be read gives 400 with the reason, unlike the uniform 404 for paths.
// `/a.jpg` lies outside the roots, so a 400 here shows that the query is checked before the path.
// A repeated `path` is an error; neither value wins.
TEST_F(AssetTest, QueryErrors) {
  struct Case {
    std::string query;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "missing field `path`"},
      {"download=true", "missing field `path`"},
      {"path=/a.jpg&download=yes", "provided string was not `true` or `false`"},
      {"path=/a.jpg&path=/b.jpg", "duplicate field `path`"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = http_request(server_.port(), "GET", "/api/asset?" + c.query,
                                      {{"x-quillborant-token", kToken}});
    EXPECT_EQ(a.status, 400u) << c.query;
    EXPECT_EQ(a.body, "Failed to deserialize query string: " + c.error);
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
  }
}

// All three texts name the same second. The second form has only two digits for the year, and 94
// must be read as 1994; the third names no zone and is taken as GMT. Text that is no date gives an
// empty result instead of an exception.
TEST(HttpDate, ReadsTheThreeFormsAndWritesOne) {
  EXPECT_EQ(server::format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    EXPECT_EQ(server::parse_http_date(text), 784111777) << text;
  }
  EXPECT_EQ(server::parse_http_date("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace quill::test
