/*
 * Drives the Jellyfin client functions against a fake HTTP server, from building a request to
 * reading JSON, saving a file and opening a stream. A client is made from a base address,
 * credentials and network settings, and is then passed to free functions that do one request each.
 * The fake picks its reply by path or header, so each failure has its own path, and its list of
 * received requests shows what was really sent. Quick network settings are the default, with
 * shorter waits used where a reply stalls.
 */
#include "source/jellyfin/jellyfin_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../remote_library.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "support/fake_http_server.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using test::error_of;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;

// Makes an API client with the quick test network unless a test passes other settings. The
// credentials are moved into the client, so each call needs its own.
JellyfinClient api(const std::string& base, JellyfinCredentials credentials,
                   const RemoteNetwork& network = test::quick_network()) {
  return new_jellyfin_api_client(base, std::move(credentials), network);
}

TEST(JellyfinClient, BuildsUrlsQueriesAndTheAuthorizationHeader) {
  // The three trailing slashes are dropped from the base, so joining it with "/Items" gives a
  // single slash.
  const JellyfinClient client =
      api("http://127.0.0.1:1///", jellyfin_device_credentials("0123456789abcdef01234567"));
  // The comma becomes %2C and the blank %20, while brackets, exclamation mark, asterisk and tilde
  // go through unencoded.
  const std::array<QueryPair, 2> query = {QueryPair{"IncludeItemTypes", "Audio,MusicVideo"},
                                          QueryPair{"q", "a b(c)!*~"}};
  const HttpAgentRequest request = jellyfin_get_request(client, "/Items", query);
  EXPECT_EQ(request.url,
            "http://127.0.0.1:1/Items?IncludeItemTypes=Audio%2CMusicVideo&q=a%20b(c)!*~");
  // A path without a leading slash gets one, and an empty query adds no question mark.
  EXPECT_EQ(jellyfin_get_request(client, "Items", {}).url, "http://127.0.0.1:1/Items");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "X-Emby-Authorization");
  EXPECT_EQ(request.headers[0].value,
            "MediaBrowser Client=\"Quillborant\", Device=\"Quillborant\", "
            "DeviceId=\"0123456789abcdef01234567\", Version=\"1.4.1\"");
  EXPECT_EQ(request.headers[1].value, "application/json");

  // An empty token still counts as a token: it is written into the authorization value and adds a
  // third header. Device credentials, used above, give two headers and no token part.
  const JellyfinClient signed_in = api("http://h", jellyfin_token_credentials("", "d"));
  const HttpAgentRequest with_token = jellyfin_get_request(signed_in, "/x", {});
  ASSERT_EQ(with_token.headers.size(), 3u);
  EXPECT_TRUE(with_token.headers[0].value.ends_with(", Token=\"\""));
  EXPECT_EQ(with_token.headers[2].name, "X-Emby-Token");
  EXPECT_EQ(with_token.headers[2].value, "");
  // The token appears in both of these headers, so both must carry the credential mark.
  EXPECT_TRUE(with_token.headers[0].credential && with_token.headers[2].credential);
  // A slash inside an id must not split the path, so it becomes %2F. The accented letter is
  // encoded as its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(jellyfin_path_segment("a b/é~"), "a%20b%2F%C3%A9~");
}

// Each path provokes one kind of failure. The expected texts are complete, so they also pin that
// the message names the operation and leaves out the server address.
TEST(JellyfinClient, FailuresCarryTheContextAndNeverTheAddress) {
  // The padding alone is as long as the limit, so the JSON around it pushes the body over. The
  // member is unknown to the reader, which leaves the size as the one reason to fail.
  std::string big = "{\"Items\":[],\"Pad\":\"" + std::string(kJsonBodyLimit, 'x') + "\"}";
  auto server = FakeHttpServer::start([&](const FakeRequest& request) {
    const std::string path = request.path();
    if (path == "/denied") return FakeReply{.status = 401, .body = "nope"};
    if (path == "/big") return FakeReply{.body = big};
    if (path == "/slow") return FakeReply{.stall_head = true};
    // Unlike /slow, which holds back the head, this reply starts and then goes quiet after 3
    // bytes. The two cases give different messages below.
    if (path == "/stalled") return FakeReply{.body = "{\"Items\":[]}", .stall_after = 3};
    if (path == "/away") {
      return FakeReply{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/Items"}}};
    }
    if (path == "/bad") return FakeReply{.body = "{\"Items\":null}"};
    return FakeReply{.body = "{}"};
  });
  const JellyfinClient client = api(server->base_url(), jellyfin_token_credentials("tok", "dev"));
  // Only the stalled answers get the short wait.
  const JellyfinClient impatient =
      api(server->base_url(), jellyfin_token_credentials("tok", "dev"), test::impatient_network());
  // Returns the error text of one request, or "(no error)" when it succeeds. Ordinary paths keep
  // the longer wait so that a busy machine does not fail them by accident.
  const auto get = [&](const std::string& path) {
    const bool stalls = path == "/slow" || path == "/stalled";
    return error_of([&] {
      jellyfin_get_json(stalls ? impatient : client, "list items", path, {},
                        read_item_query_result);
    });
  };
  EXPECT_EQ(get("/denied"), "Jellyfin list items: HTTP status 401 Unauthorized");
  EXPECT_EQ(get("/big"), "Jellyfin list items: the answer is larger than 10485760 bytes");
  EXPECT_EQ(get("/slow"), "Jellyfin list items: the server did not answer within 1 s");
  EXPECT_EQ(get("/stalled"), "Jellyfin list items: the server sent nothing for 1 s");
  EXPECT_EQ(get("/away"), "Jellyfin list items: redirected to another server");
  // The reader's message gets the position added: in {"Items":null} the last letter of null is the
  // 13th character.
  EXPECT_EQ(get("/bad"),
            "Jellyfin list items: invalid type: null, expected a sequence at line 1 column 13");
  EXPECT_EQ(get("/ok"), "(no error)");

  // A value a server or a setting could hand over never ends a header line.
  const JellyfinClient hostile = api(server->base_url(), jellyfin_token_credentials("t\x01", "d"));
  // The count is taken before the call, so an equal count afterwards shows that the refusal came
  // before anything was sent.
  const std::size_t before = server->requests().size();
  EXPECT_EQ(
      error_of([&] { jellyfin_get_json(hostile, "server info", "/x", {}, read_public_info); }),
      "Jellyfin server info: a request header holds a control character");
  EXPECT_EQ(server->requests().size(), before);

  // An empty base address is accepted when the client is made and reported when a request is
  // tried.
  const JellyfinClient nowhere = api("", jellyfin_device_credentials("d"));
  EXPECT_EQ(error_of([&] { jellyfin_get_json(nowhere, "login", "/x", {}, read_public_info); }),
            "Jellyfin login: the server address is not an http or https URL");
}

TEST(JellyfinClient, SpeaksTlsToAServerWhoseCaItTrusts) {
  auto server = FakeHttpServer::start(
      [](const FakeRequest&) { return FakeReply{.body = R"({"ServerName":"Den"})"}; },
      FakeHttpServer::Transport::Tls);
  const JellyfinClient client = api(server->base_url(), jellyfin_device_credentials("d"));
  EXPECT_EQ(jellyfin_get_json(client, "server info", "/System/Info/Public", {}, read_public_info)
                .server_name,
            "Den");
  // The copy differs from the working settings just by the missing ca_file. The failure that
  // follows is therefore about the certificate and not about the server or the credentials.
  RemoteNetwork untrusting = test::quick_network();
  untrusting.ca_file.reset();
  const JellyfinClient strict =
      new_jellyfin_api_client(server->base_url(), jellyfin_device_credentials("d"), untrusting);
  EXPECT_NE(error_of([&] {
              jellyfin_get_json(strict, "server info", "/System/Info/Public", {}, read_public_info);
            }).find("certificate"),
            std::string::npos);
}

// A download either leaves the complete file at its target or throws and leaves nothing behind.
TEST(JellyfinClient, DownloadsOnlyWholeMediaFiles) {
  const std::string media(100 * 1024, 'm');
  auto server = FakeHttpServer::start([&](const FakeRequest& request) {
    const std::string path = request.path();
    if (path == "/json") {
      return FakeReply{.body = R"({"error":"x"})",
                       .headers = {{"Content-Type", "application/json"}}};
    }
    // The reply breaks off after 10 of 102400 bytes. It must count as a failure, since a partial
    // file would otherwise look like a finished song.
    if (path == "/cut") return FakeReply{.body = media, .cut_after = 10};
    if (path == "/empty") return FakeReply{.headers = {{"Content-Type", "audio/flac"}}};
    return FakeReply{.body = media, .headers = {{"Content-Type", "audio/flac"}}};
  });
  const JellyfinClient client = new_jellyfin_stream_client(
      server->base_url(), jellyfin_token_credentials("tok", "dev"), test::quick_network());
  const test::TempDir dir;
  // Neither "new" nor "folder" is created by the test, so the download has to make the missing
  // parents itself.
  const std::filesystem::path target = dir / "new" / "folder" / "song";
  EXPECT_EQ(jellyfin_download_to_file(client, "download source", "/ok", {}, target), target);
  EXPECT_EQ(read_file(target), media);

  const std::filesystem::path other = dir / "new" / "other.flac";
  for (const char* path : {"/json", "/cut", "/empty"}) {
    const std::string error =
        error_of([&] { jellyfin_download_to_file(client, "download source", path, {}, other); });
    EXPECT_NE(error, "(no error)") << path;
    EXPECT_FALSE(std::filesystem::exists(other)) << path;
  }
  // Unlike the JSON requests, this message has no "Jellyfin download source" in front of it.
  EXPECT_EQ(
      error_of([&] { jellyfin_download_to_file(client, "download source", "/json", {}, other); }),
      "the server answered with application/json instead of a file");
  // Lists what remains beside the target of the failed downloads. Just the folder of the
  // successful one may be there, so a temporary file left behind would fail the test as well.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "new")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder"}));
}

// The caller's range is forwarded when it is well formed and left out otherwise. The stream is
// opened in both cases, so a malformed range leads to a request for the whole file.
TEST(JellyfinClient, OpensRangedStreamsAndPassesOnlyWellFormedRanges) {
  const std::string video = "0123456789";
  auto server = FakeHttpServer::start([&](const FakeRequest& request) {
    const auto range = request.header("Range");
    if (range == "bytes=2-") {
      return FakeReply{.status = 206,
                       .body = video.substr(2),
                       .headers = {{"Content-Type", "video/mp4"},
                                   {"Content-Range", "bytes 2-9/10"},
                                   {"Accept-Ranges", "bytes"}}};
    }
    // Without the known range the fake sends the whole video with a 200. The content type ends in
    // two bytes outside ASCII and is therefore not passed on.
    return FakeReply{.body = video, .headers = {{"Content-Type", "video/mp\xC3\xA4"}}};
  });
  const JellyfinClient client = new_jellyfin_stream_client(
      server->base_url(), jellyfin_token_credentials("tok", "dev"), test::quick_network());
  RemoteStream part = jellyfin_open_stream(client, "stream video", "/v", {}, "bytes=2-");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content_range, "bytes 2-9/10");
  // The length is kept as header text. Bytes 2 to 9 of a 10-byte video make 8.
  EXPECT_EQ(part.content_length, "8");
  EXPECT_EQ(part.accept_ranges, "bytes");
  std::array<std::byte, 64> buffer{};
  EXPECT_EQ(part.body->read(buffer), 8u);

  RemoteStream whole = jellyfin_open_stream(client, "stream video", "/v", {}, std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, std::nullopt);  // not visible ASCII
  EXPECT_EQ(whole.accept_ranges, std::nullopt);

  // These fail for different reasons: a line break that would end the header line, a letter for a
  // number, another unit, no number at all and one dash too many.
  for (const char* range :
       {"bytes=0-1\r\nX-A: b", "bytes=a-", "items=0-1", "bytes=-", "bytes=1-2-3"}) {
    jellyfin_open_stream(client, "stream video", "/v", {}, std::string(range));
    EXPECT_EQ(server->requests().back().header("Range"), std::nullopt) << range;
  }
  // A closed range, a suffix range for the last 500 bytes and a list of two ranges are accepted
  // and must arrive unchanged.
  for (const char* range : {"bytes=0-1", "bytes=-500", "bytes=0-1,5-"}) {
    jellyfin_open_stream(client, "stream video", "/v", {}, std::string(range));
    EXPECT_EQ(server->requests().back().header("Range"), range);
  }
}

}  // namespace
}  // namespace quill::core
