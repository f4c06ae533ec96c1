/*
 * Tests the Plex client from building a request up to storing a download. The request tests need
 * no server: they look at the URL and headers made from a base address, a path and query pairs,
 * and at the paths that are refused. The other tests run against a local fake server whose replies
 * can be overridden per path, which is how oversized, malformed and stalled answers are produced.
 * Failures are compared as full texts, because the caller's context string is part of the message.
 */
#include "source/plex/plex_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "source/plex/plex_records.hpp"
#include "source/plex/plex_test_network.hpp"
#include "support/error_of.hpp"
#include "support/plex_fake.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using plex_test::quick_network;
using test::error_of;
using test::FakeHttpServer;
using test::FakePlexServer;
using test::FakeReply;

// Builds the client for API calls. The default token is the one the fake server accepts until it
// is revoked.
PlexClient client_for(const std::string& base_url, std::string token = "server-token") {
  return new_plex_api_client(base_url, std::move(token), "client-1", quick_network());
}

TEST(PlexRequest, JoinsPathsBelowTheBaseAndRefusesPathsThatLeaveIt) {
  // Three spellings of the base and two of the path must give one URL, so trailing slashes of the
  // base are dropped and a leading slash on the path is optional.
  for (const char* base : {"http://h:32400", "http://h:32400/", "http://h:32400///"}) {
    for (const char* path : {"library/sections", "/library/sections"}) {
      EXPECT_EQ(plex_request(client_for(base), path, {}).url, "http://h:32400/library/sections")
          << base << " " << path;
    }
  }
  const PlexClient client = client_for("http://h:1");
  const QueryPair query[] = {{"type", "10"}, {"sort", "titleSort:asc"}};
  // The path already has a query, so the pairs are joined on with "&" and not with a second "?".
  // The colon in the value is encoded as %3A.
  EXPECT_EQ(plex_request(client, "/a?b=1", query).url,
            "http://h:1/a?b=1&type=10&sort=titleSort%3Aasc");
  // Without a leading slash this is taken as a path below the base, so the request still goes to
  // h:1. The lower-case form in the list below is refused instead.
  EXPECT_EQ(plex_request(client, "HTTPS://evil/x", {}).url, "http://h:1/HTTPS://evil/x");
  // Only the X-Plex-Token parameter name is refused; a plain "token" passes.
  EXPECT_EQ(plex_request(client, "/x?token=1", {}).url, "http://h:1/x?token=1");
  EXPECT_EQ(plex_request(client, "/x#frag", {}).url, "http://h:1/x#frag");
  // "///evil/x" too: URL parsers read the host after any number of slashes.
  for (const char* path : {"https://evil/x", "http://evil/x", "//evil/x", "///library/sections",
                           "/a?X-PLEX-TOKEN=1", "/a?b=2&x%2Dplex%2Dtoken=1", "/a b"}) {
    // The token parameter is found in upper case, in second place and behind percent-encoding,
    // where x%2Dplex%2Dtoken decodes to x-plex-token. A raw space is refused too.
    EXPECT_EQ(error_of([&] { plex_request(client, path, {}); }),
              "Plex returned an unsafe media path")
        << path;
  }

  const HttpAgentRequest request = plex_request(client, "/x", {});
  std::vector<std::string> names;
  for (const HttpAgentHeader& header : request.headers)
    names.push_back(header.name + "=" + header.value);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Accept=application/json", "X-Plex-Token=server-token",
                                      "X-Plex-Client-Identifier=client-1",
                                      "X-Plex-Product=Quillborant", "X-Plex-Version=1.4.1"}));
  // Index 1 is the token header in the list just compared, so reordering the headers affects this
  // check as well.
  EXPECT_TRUE(request.headers[1].credential);
}

// A media path must start with exactly one slash. A "#" is refused here even with nothing after
// it, although plex_request lets a fragment through, and the token parameter is refused even
// without a value.
TEST(PlexRequest, SafeMediaPaths) {
  for (const char* path : {"/", "/library/metadata/12/thumb/17", "/library/parts/1/f.flac?x=1"}) {
    EXPECT_TRUE(is_safe_plex_media_path(path)) << path;
  }
  for (const char* path : {"", "library/parts/1", "//host/x", "/x#frag", "/x#", "/t?X-Plex-Token=a",
                           "/t?x-plex-token", "/a b"}) {
    EXPECT_FALSE(is_safe_plex_media_path(path)) << path;
  }
  // A segment must not add path levels, so the slash becomes %2F. The space becomes %20, not "+",
  // and the accented letter is encoded as its two UTF-8 bytes.
  EXPECT_EQ(plex_path_segment("a/b c+é"), "a%2Fb%20c%2B%C3%A9");
}

TEST(PlexClient, ReadsJsonOverTlsAndWrapsEveryFailureInItsContext) {
  auto server = FakePlexServer::start(FakeHttpServer::Transport::Tls);
  const PlexClient client = client_for(server->base_url() + "/");
  const IdentityEnvelope identity =
      plex_get_json(client, "verify server", "/identity", {}, read_identity_envelope);
  EXPECT_EQ(identity.media_container.machine_identifier, "fake-machine");

  // One byte over the limit of 10 * 1024 * 1024 = 10485760. The body is only spaces, so the size
  // must be reported before the lack of JSON is.
  server->override_path("/big", FakeReply{.body = std::string(kJsonBodyLimit + 1, ' ')});
  server->override_path("/bad", FakeReply{.body = "{}"});
  server->override_path("/slow", FakeReply{.stall_head = true});
  EXPECT_EQ(
      error_of([&] { plex_get_json(client, "get item", "/big", {}, read_metadata_envelope); }),
      "Plex get item: the answer is larger than 10485760 bytes");
  EXPECT_EQ(
      error_of([&] { plex_get_json(client, "verify server", "/bad", {}, read_identity_envelope); }),
      "Plex verify server: missing field `MediaContainer` at line 1 column 2");
  // Only the stalled head gets the short wait.
  PlexNetwork impatient_network = quick_network();
  // Changes a copy of the network settings, so the first client keeps its normal wait.
  impatient_network.api.head = std::chrono::milliseconds(300);
  const PlexClient impatient =
      new_plex_api_client(server->base_url() + "/", "server-token", "client-1", impatient_network);
  EXPECT_EQ(error_of([&] {
              plex_get_json(impatient, "health check", "/slow", {}, read_identity_envelope);
            }),
            "Plex health check: the server did not answer within 300 ms");

  // Comes last because it affects the server as a whole: from here on its answer to the valid
  // token is 401. Two contexts show that the caller's text goes into the message unchanged.
  server->revoke_token();
  for (const char* context : {"list section items", "download cover"}) {
    EXPECT_EQ(error_of([&] {
                plex_get_json(client, context, "/library/sections/1/all", {},
                              read_metadata_envelope);
              }),
              std::string("Plex ") + context + ": HTTP status 401 Unauthorized");
  }
}

TEST(PlexClient, OpensRangedStreamsAndDownloadsThroughATemporaryFile) {
  auto server = FakePlexServer::start();
  const std::string media(1000, 'v');
  server->set_file("/library/parts/9/file.mp4", media);
  const PlexClient client =
      new_plex_media_client(server->base_url(), "server-token", "client-1", quick_network());

  // Both ends of a byte range are included, so 0-99 is 100 bytes of the 1000.
  RemoteStream stream =
      plex_open_stream(client, "stream video", "/library/parts/9/file.mp4", "bytes=0-99");
  EXPECT_EQ(stream.status, 206);
  EXPECT_EQ(stream.content_range, "bytes 0-99/1000");
  EXPECT_EQ(stream.content_length, "100");
  EXPECT_EQ(stream.content_type, "video/mp4");
  EXPECT_EQ(stream.accept_ranges, "bytes");
  std::string body;
  // Smaller than the 100-byte body, so reading takes more than one call and the pieces must join
  // up. A read of 0 marks the end.
  std::byte buffer[64];
  for (std::size_t got; (got = stream.body->read(buffer)) != 0;) {
    body.append(reinterpret_cast<const char*>(buffer), got);
  }
  EXPECT_EQ(body, media.substr(0, 100));
  EXPECT_EQ(server->requests().back().header("Range"), "bytes=0-99");

  server->override_path("/plain", FakeReply{.body = "x"});
  EXPECT_EQ(plex_open_stream(client, "stream video", "/plain", std::nullopt).accept_ranges,
            std::nullopt);

  const test::TempDir dir;
  // Neither parent directory exists yet, so the download has to create them.
  const std::filesystem::path destination = dir / "cache" / "sources" / "abc.bin";
  EXPECT_EQ(
      plex_download_to_file(client, "download source", "/library/parts/9/file.mp4", destination),
      destination);
  EXPECT_EQ(read_file(destination), media);
  EXPECT_EQ(server->requests().back().query("download"), "1");
  // Lists the target directory to show that the finished file is alone there, with no temporary
  // file left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(destination.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"abc.bin"});

  EXPECT_EQ(error_of([&] {
              plex_download_to_file(client, "download source", "/missing", dir / "x" / "m.flac");
            }),
            "Plex download source: HTTP status 404 Not Found");
}

}  // namespace
}  // namespace quill::core
