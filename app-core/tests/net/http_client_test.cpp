/*
 * Checks http_get and http_download against local test servers. A test registers replies by path,
 * runs a request through the client, then compares the body or file, the error text, or the
 * requests the server recorded. Where a failure is expected, error_of turns the thrown error into
 * its message, with "(no error)" meaning that nothing was thrown. Download tests also look at the
 * disk, because a failed transfer has to leave no file at the destination.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "support/fake_http_server.hpp"
#include "support/http_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using test::error_of;
using namespace std::chrono_literals;
using test::HttpTestResponse;
using test::HttpTestServer;

// /hop0 -> /hop1 -> ... -> /hop<count> -> /final
void add_redirect_chain(HttpTestServer& server, int count) {
  // The count is the number of redirects, so following the whole chain takes one request more.
  // With count 2, /hop0 points to /hop1 and /hop1 points to /final: two redirects, three requests.
  for (int i = 0; i < count; ++i) {
    const std::string next = i + 1 < count ? "/hop" + std::to_string(i + 1) : "/final";
    server.set("/hop" + std::to_string(i),
               HttpTestResponse{.status = 302, .headers = {{"Location", next}}});
  }
  server.set("/final", HttpTestResponse{.body = "arrived"});
}

TEST(HttpGet, AnswersWithAnyStatusAndSendsHeaders) {
  auto server = HttpTestServer::start();
  server->set("/ok", HttpTestResponse{.body = "hello"});
  server->set("/missing", HttpTestResponse{.status = 404, .body = "nope"});

  const HttpResponse ok = http_get(server->url("/ok?x=1"), HttpOptions{.headers = {"X-Test: yes"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hello");
  const HttpResponse missing = http_get(server->url("/missing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "nope");

  const auto requests = server->requests();
  // This has to be an ASSERT, because the lines below index into the list and must not run when it
  // is shorter.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/ok?x=1");
  // The client may send headers of its own, so the test searches for the one it asked for instead
  // of comparing the whole list. The option is a single "X-Test: yes" line, which has to arrive as
  // a separate name and value.
  bool saw_header = false;
  for (const auto& [name, value] : requests[0].headers) {
    saw_header = saw_header || (name == "X-Test" && value == "yes");
  }
  EXPECT_TRUE(saw_header);
}

TEST(HttpGet, FollowsTenRedirectsButNotEleven) {
  auto server = HttpTestServer::start();
  add_redirect_chain(*server, 10);
  EXPECT_EQ(http_get(server->url("/hop0")).body, "arrived");

  // Eleven redirects run from /hop0 to /hop10. The first ten are followed, which takes the client
  // to /hop10, and the redirect answered there is the one refused. The server has then seen eleven
  // requests, one for each hop.
  auto longer = HttpTestServer::start();
  add_redirect_chain(*longer, 11);
  EXPECT_NE(error_of([&] { http_get(longer->url("/hop0")); }).find("redirects"), std::string::npos);
  EXPECT_EQ(longer->targets().size(), 11u);  // /final is never asked for
}

TEST(HttpGet, SpeaksOnlyHttp) {
  test::TempDir dir;
  // The file really exists, so a client that could read file URLs would succeed here and the
  // EXPECT_THROW checks would fail. Both ways in are tried: the URL given directly and the one
  // reached through a redirect.
  write_file_atomically(dir / "local.txt", "private");
  auto server = HttpTestServer::start();
  server->set("/to-file", HttpTestResponse{
                              .status = 302,
                              .headers = {{"Location", "file://" + (dir / "local.txt").string()}}});

  EXPECT_THROW(http_get("file://" + (dir / "local.txt").string()), CoreError);
  EXPECT_THROW(http_get(server->url("/to-file")), CoreError);
}

// The proxy a desktop session exports, on a local address. Plain http goes to its server
// directly at every hop, downloads too; a hop to https may take the proxy: its tunnel is asked
// of it.
TEST(HttpGet, PlainHttpNeverGoesThroughAProxy) {
  auto proxy = test::FakeHttpServer::start(
      [](const test::FakeRequest&) { return test::FakeReply{.body = "proxy"}; });
  // The settings are kept in a vector so that they last until the test ends. A ScopedEnv local to
  // the loop body would be undone after each pass.
  std::vector<std::unique_ptr<test::ScopedEnv>> environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "https_proxy"}) {
    environment.push_back(std::make_unique<test::ScopedEnv>(name, proxy->base_url()));
  }
  // An exemption list inherited from the outer environment could cover the local address and keep
  // the proxy idle for the wrong reason, so both spellings are unset.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    environment.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  }
  auto server = HttpTestServer::start();
  add_redirect_chain(*server, 2);
  EXPECT_EQ(http_get(server->url("/hop0")).body, "arrived");
  test::TempDir dir;
  http_download(server->url("/hop0"), dir / "file");
  EXPECT_EQ(read_file(dir / "file"), "arrived");
  // This count must be taken before the https part below, which is expected to reach the proxy.
  // Counting connections also catches one that was opened without a request being sent.
  EXPECT_EQ(proxy->connections(), 0u);

  server->set("/to-tls",
              HttpTestResponse{.status = 302, .headers = {{"Location", "https://127.0.0.1:9/x"}}});
  EXPECT_THROW(http_get(server->url("/to-tls")), CoreError);
  const std::vector<test::FakeRequest> asked = proxy->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "CONNECT");
  EXPECT_EQ(asked[0].target, "127.0.0.1:9");
}

TEST(HttpDownload, HttpsOnlyRefusesPlainHttpAndRedirectsToIt) {
  test::TempDir dir;
  auto server = HttpTestServer::start();
  server->set("/video.mp4", HttpTestResponse{.body = "bytes"});
  const HttpOptions https_only{.https_only = true};
  EXPECT_THROW(http_download(server->url("/video.mp4"), dir / "v.mp4", https_only), CoreError);
  EXPECT_FALSE(std::filesystem::exists(dir / "v.mp4"));
  // The refusal comes before anything is sent: the server has no request on record. The same URL
  // then downloads without the option, which shows that the option caused the failure.
  EXPECT_TRUE(server->requests().empty());
  http_download(server->url("/video.mp4"), dir / "v.mp4");
  EXPECT_TRUE(std::filesystem::exists(dir / "v.mp4"));
}

TEST(HttpGet, FailuresNameNoUrl) {
  auto server = HttpTestServer::start();
  server->set("/big", HttpTestResponse{.body = std::string(100, 'x')});
  // The limit is inclusive: a body of 100 bytes fails with a limit of 99 and passes with 100.
  const std::string big_error =
      error_of([&] { http_get(server->url("/big"), HttpOptions{.max_body_bytes = 99}); });
  EXPECT_EQ(big_error, "the response is larger than 99 bytes");
  EXPECT_EQ(http_get(server->url("/big"), HttpOptions{.max_body_bytes = 100}).body.size(), 100u);

  std::string closed_url;
  {
    // The server lives only inside this block. Its URL is copied out first, so the request below
    // goes to an address where nobody answers any more.
    auto gone = HttpTestServer::start();
    closed_url = gone->url("/path?token=secret-token");
  }
  const std::string refused = error_of([&] { http_get(closed_url); });
  // Without this check the next one would also pass when no error was raised at all, since "(no
  // error)" does not contain the token either.
  EXPECT_NE(refused, "(no error)");
  EXPECT_EQ(refused.find("secret-token"), std::string::npos) << refused;
}

TEST(HttpGet, GivesUpOnATricklingServerAfterTheDefaultTotalTime) {
  auto server = HttpTestServer::start();
  // Ten bytes a second: never slow enough for the stall limit.
  server->set("/trickle", HttpTestResponse{.body = std::string(200, 't'), .byte_interval = 100ms});
  // The whole body would take 200 times 100 ms, or 20 seconds. Returning within 10 seconds
  // therefore proves that the 1 second total cut the transfer short, with ample room for a slow
  // machine.
  const auto started = std::chrono::steady_clock::now();
  const std::string error =
      error_of([&] { detail::http_get_with_default_total(server->url("/trickle"), {}, 1s); });
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(HttpDownload, StopsAtTheSizeLimit) {
  test::TempDir dir;
  auto server = HttpTestServer::start();
  // An endless body can only be stopped while it is being received. The other two replies sit on
  // either side of the limit: 1001 bytes fail and 1000 bytes pass.
  server->set("/endless", HttpTestResponse{.body = std::string(64 * 1024, 'e'), .endless = true});
  server->set("/announced", HttpTestResponse{.body = std::string(1001, 'a')});
  server->set("/fits", HttpTestResponse{.body = std::string(1000, 'f')});
  const HttpOptions limited{.max_download_bytes = 1000};
  const auto out = dir / "out.bin";

  for (const char* target : {"/endless", "/announced"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(error_of([&] { http_download(server->url(target), out, limited); }),
              "the download is larger than 1000 bytes");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  http_download(server->url("/fits"), out, limited);
  EXPECT_EQ(read_file(out), std::string(1000, 'f'));
}

TEST(HttpDownload, StreamsTheBodyIntoTheFileWithProgress) {
  test::TempDir dir;
  const std::string body(300'000, 'k');
  auto server = HttpTestServer::start();
  server->set("/file", HttpTestResponse{.body = body});
  add_redirect_chain(*server, 2);
  // The old file is longer than the new body, so writing over it without truncating would leave
  // 200,000 old bytes at the end and the comparison would fail.
  write_file_atomically(dir / "out.bin", std::string(500'000, 'o'));  // truncated, not kept

  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
  http_download(server->url("/file"), dir / "out.bin", {},
                [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                  reports.emplace_back(received, total);
                });
  EXPECT_EQ(read_file(dir / "out.bin"), body);
  // How many reports arrive depends on how the data is split up, so only the last one is checked.
  // It must give 300,000 for both the received and the total size.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, body.size());
  EXPECT_EQ(reports.back().second, body.size());

  http_download(server->url("/hop0"), dir / "redirected.txt");
  EXPECT_EQ(read_file(dir / "redirected.txt"), "arrived");
}

// A server that trickles keeps a download going for ever unless it has to keep up a pace.
TEST(HttpDownload, ADownloadSlowerThanTheFloorFails) {
  test::TempDir dir;
  auto server = HttpTestServer::start();
  // Two bytes a second: never a stall, but far below a kibibyte a second.
  server->set("/trickle", HttpTestResponse{.body = std::string(20, 't'), .byte_interval = 500ms});
  const auto out = dir / "out.bin";
  // A byte arrives every half second, inside the 1 second stall limit, and the full body would
  // need 10 seconds. The failure must therefore name the pace.
  const std::string error = error_of(
      [&] { http_download(server->url("/trickle"), out, HttpOptions{.timeouts = {.stall = 1s}}); });
  EXPECT_NE(error.find("too slow"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(HttpDownload, FailuresLeaveNoFile) {
  test::TempDir dir;
  auto server = HttpTestServer::start();
  server->set("/missing", HttpTestResponse{.status = 404, .body = "error page"});
  server->set("/stalls", HttpTestResponse{.body = std::string(1000, 's'), .stall_after = 0});
  server->set("/file", HttpTestResponse{.body = "data"});
  const auto out = dir / "out.bin";

  // http_get hands a 404 back as an ordinary response, but a download treats it as a failure.
  // Otherwise the error page would be saved as if it were the file.
  EXPECT_EQ(error_of([&] { http_download(server->url("/missing"), out); }),
            "The requested URL returned error: 404");
  EXPECT_FALSE(std::filesystem::exists(out));

  // A server that stops sending is given up after the stall time-out.
  const HttpOptions impatient{.timeouts = {.stall = 1s}};
  EXPECT_NE(error_of([&] { http_download(server->url("/stalls"), out, impatient); }), "(no error)");
  EXPECT_FALSE(std::filesystem::exists(out));

  // A progress callback can cancel the download by throwing: a std::runtime_error comes out of
  // http_download, and the partial file is gone.
  EXPECT_THROW(http_download(server->url("/file"), out, {},
                             [](std::uint64_t, std::optional<std::uint64_t>) {
                               throw std::runtime_error("cancelled");
                             }),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(out));

  // error_of yields only the text, so this lambda returns the error itself to let the kind be
  // checked as well. The missing parent folder is reported, not created.
  const CoreError no_folder = [&] {
    try {
      http_download(server->url("/file"), dir / "absent" / "out.bin");
    } catch (const CoreError& error) {
      return error;
    }
    return CoreError::message("(no error)");
  }();
  EXPECT_EQ(no_folder.kind(), CoreError::Kind::Io);
  EXPECT_STREQ(no_folder.what(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quill::core
