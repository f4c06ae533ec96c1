/*
 * Checks the Subsonic client layer by itself: how a request is signed, how the answer envelope is
 * judged, how files are fetched and what happens on a redirect. Signing is tested on the built URL
 * alone, while the other tests send requests to a fake server whose faults are switched on and off
 * between calls. Errors are compared as text, because the text names the call that failed and
 * carries the server's reason.
 */
#include "source/navidrome/subsonic_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "../remote_library.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "support/fake_http_server.hpp"
#include "support/subsonic_fake.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using test::error_of;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;
using test::SubsonicFake;

// Defaults to the quick network; tests that wait for a timeout pass the impatient one instead.
SubsonicClient client_of(const std::string& base, const std::string& user,
                         const std::string& password,
                         const RemoteNetwork& network = test::quick_network()) {
  return new_subsonic_api_client(base, new_subsonic_credentials(user, password), network);
}

TEST(SubsonicClient, SignsEveryRequestWithAFreshSaltAndNeverSendsThePassword) {
  // Each byte gives two lowercase digits with leading zeros kept, so 0x0F becomes 0f. Dropping a
  // zero would shorten a token.
  EXPECT_EQ(hex_lower(std::array<std::byte, 3>{std::byte{0x00}, std::byte{0xAB}, std::byte{0x0F}}),
            "00ab0f");
  // The token is the MD5 of the password followed directly by the salt, in that order.
  EXPECT_EQ(subsonic_token("sesame", "c19b2d"), test::md5_hex("sesamec19b2d"));

  const SubsonicClient client = client_of("http://h:1///", "a b&c", "p\xC3\xA4ss");
  const std::array<QueryPair, 1> own = {QueryPair{"id", "x/y"}};
  // Slashes at the end of the base and at the start of the path collapse into one, so this call
  // and the next, written without slashes, build the same address.
  const HttpAgentRequest first = signed_subsonic_request(client, "//rest/getSong", own);
  const HttpAgentRequest second = signed_subsonic_request(client, "rest/getSong", own);
  static const std::string prefix = "http://h:1/rest/getSong?u=a%20b%26c&t=";
  // Asserted because the fixed offsets below only make sense after this exact prefix, and substr
  // throws when it starts past the end.
  ASSERT_TRUE(first.url.starts_with(prefix)) << first.url;
  const std::string t = first.url.substr(prefix.size(), 32);
  // The token takes 32 characters and "&s=" another 3, so the salt starts 35 after the prefix and
  // is 16 long.
  const std::string s = first.url.substr(prefix.size() + 35, 16);
  // Comparing the whole rest of the URL fixes the order of the parameters, puts the caller's own
  // pairs last and shows that their values are escaped: x/y becomes x%2Fy.
  EXPECT_EQ(first.url.substr(prefix.size() + 32),
            "&s=" + s + "&v=1.16.1&c=Quillborant&f=json&id=x%2Fy");
  EXPECT_EQ(t, test::md5_hex("p\xC3\xA4ss" + s));  // the password's UTF-8 bytes
  // Both calls have the same path and parameters, so a difference can only come from a new salt
  // and the token made with it.
  EXPECT_NE(first.url, second.url);
  EXPECT_EQ(first.url.find("p%C3%A4ss"), std::string::npos);
  ASSERT_EQ(first.headers.size(), 1u);
  EXPECT_EQ(first.headers[0].name, "Accept");
}

TEST(SubsonicClient, ChecksTheEnvelopeAndNamesTheCallInEveryFailure) {
  auto fake = SubsonicFake::start();
  const SubsonicFake::Account& account = fake->account();
  const auto ping = [&](const SubsonicClient& client) {
    // Returns the error text, or "(no error)" when the envelope is accepted, so that good and bad
    // answers fit in one table.
    return error_of([&] { subsonic_get_json(client, "ping", "/rest/ping", {}, read_ping_answer); });
  };
  EXPECT_EQ(ping(client_of(fake->base_url(), account.username, account.password)), "(no error)");
  EXPECT_EQ(ping(client_of(fake->base_url(), account.username, "wrong")),
            "Navidrome ping: [40] Wrong username or password");

  struct Case {
    std::string body;
    std::string error;
  };
  // Only the exact status ok passes: OK, an empty status and a missing one all count as failures,
  // while ok passes even beside an error block. A missing or empty message falls back to the bare
  // code, and a missing or null error block is reported as code 0. In the last row, column 60 is
  // the closing quote of "40", where the wrongly typed value ends.
  const std::vector<Case> cases = {
      {R"({"subsonic-response":{"status":"failed","error":{"code":40}}})",
       "Navidrome ping: subsonic error code 40"},
      {R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":""}}})",
       "Navidrome ping: subsonic error code 40"},
      {R"({"subsonic-response":{"status":"failed"}})", "Navidrome ping: [0] missing error block"},
      {R"({"subsonic-response":{"status":"failed","error":null}})",
       "Navidrome ping: [0] missing error block"},
      {R"({"subsonic-response":{"status":"OK"}})", "Navidrome ping: [0] missing error block"},
      {R"({"subsonic-response":{"status":""}})", "Navidrome ping: [0] missing error block"},
      {R"({"subsonic-response":{}})", "Navidrome ping: [0] missing error block"},
      {R"({"subsonic-response":{"status":"ok","error":{"code":1,"message":"m"}}})", "(no error)"},
      {R"({"subsonic-response":{"status":"failed","error":{"code":"40"}}})",
       "Navidrome ping: invalid type: string \"40\", expected i32 at line 1 column 60"},
  };
  const SubsonicClient client = client_of(fake->base_url(), account.username, account.password);
  for (const Case& c : cases) {
    fake->faults().ping_body = c.body;
    EXPECT_EQ(ping(client), c.error) << c.body;
  }
  // Back to the normal body, so that the HTTP status is the only fault in the next call.
  fake->faults().ping_body.reset();
  fake->faults().http_errors = {"ping"};
  EXPECT_EQ(ping(client), "Navidrome ping: HTTP status 500 Internal Server Error");
  fake->faults().http_errors.clear();
  // Here no answer begins at all, which has its own wording, different from that of a server
  // falling silent partway.
  fake->faults().stall_head = {"/rest/ping"};
  EXPECT_EQ(ping(client_of(fake->base_url(), account.username, account.password,
                           test::impatient_network())),
            "Navidrome ping: the server did not answer within 1 s");
  EXPECT_TRUE(fake->violations().empty());
}

TEST(SubsonicClient, CoversAndDownloadsRefuseAnErrorEnvelopeSentWithStatusTwoHundred) {
  auto fake = SubsonicFake::start();
  fake->set_cover("c1", "JPEG");
  // Large enough that the cut after 1000 further down leaves the file clearly incomplete.
  fake->set_media("s1", std::string(50000, 'a'), "audio/mpeg");
  const SubsonicFake::Account& account = fake->account();
  const SubsonicClient api = client_of(fake->base_url(), account.username, account.password);
  const SubsonicClient download = new_subsonic_download_client(
      fake->base_url(), new_subsonic_credentials(account.username, account.password),
      test::quick_network());
  const std::array<QueryPair, 2> cover = {QueryPair{"id", "c1"}, QueryPair{"size", "300"}};
  const std::array<QueryPair, 1> song = {QueryPair{"id", "s1"}};
  const test::TempDir dir;
  // The test does not create the sources folder, so the download has to do it.
  const std::filesystem::path target = dir / "sources" / "x.mp3";

  EXPECT_EQ(subsonic_get_bytes(api, "download cover", "/rest/getCoverArt", cover), "JPEG");
  EXPECT_EQ(subsonic_download_to_file(download, "download source", "/rest/download", song, target),
            target);
  EXPECT_EQ(read_file(target).value_or("").size(), 50000u);
  // Removed so that the existence check after the cut download cannot pass or fail because of this
  // first file.
  std::filesystem::remove(target);

  fake->faults().error_envelope_for_files = true;
  EXPECT_EQ(
      error_of([&] { subsonic_get_bytes(api, "download cover", "/rest/getCoverArt", cover); }),
      "the server answered with application/json instead of a file");
  EXPECT_EQ(error_of([&] {
              subsonic_download_to_file(download, "download source", "/rest/download", song,
                                        target);
            }),
            "the server answered with application/json instead of a file");
  fake->faults().error_envelope_for_files = false;
  fake->faults().cut_after["/rest/download"] = 1000;
  // Only the fact of a failure is checked, as the wording for a broken connection is left open.
  EXPECT_NE(error_of([&] {
              subsonic_download_to_file(download, "download source", "/rest/download", song,
                                        target);
            }),
            "(no error)");
  EXPECT_FALSE(std::filesystem::exists(target));
  // Counting the folder entries also catches a partial file left under a temporary name, which the
  // check on the target would miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sources"),
                          std::filesystem::directory_iterator()),
            0);

  // An error envelope that refuses the credential is a refusal, as on every other request.
  fake->faults().cut_after.clear();
  fake->set_password("changed");
  EXPECT_THROW(subsonic_get_bytes(api, "download cover", "/rest/getCoverArt", cover),
               RefusedCredential);
  EXPECT_THROW(
      subsonic_download_to_file(download, "download source", "/rest/download", song, target),
      RefusedCredential);
  // Unlike the generic text for a JSON answer above, a refused credential keeps the server's code
  // and message and names the call.
  EXPECT_EQ(
      error_of([&] { subsonic_get_bytes(api, "download cover", "/rest/getCoverArt", cover); }),
      "Navidrome download cover: [40] Wrong username or password");
}

TEST(SubsonicClient, NeverFollowsARedirectToAnotherServer) {
  auto other = SubsonicFake::start();
  auto fake = SubsonicFake::start();
  // Both fakes run side by side with their own base URLs, and a redirect from one to the other
  // must count as leaving the server.
  fake->faults().redirect_to = other->base_url();
  const SubsonicClient client =
      client_of(fake->base_url(), fake->account().username, fake->account().password);
  EXPECT_EQ(
      error_of([&] { subsonic_get_json(client, "login", "/rest/ping", {}, read_ping_answer); }),
      "Navidrome login: redirected to another server");
  // The signed query carries the user name and token, so the other server must not see even one
  // request.
  EXPECT_TRUE(other->requests().empty());

  // The same ping over TLS has to succeed, which shows that the client also works with an
  // encrypted server.
  auto tls = SubsonicFake::start(FakeHttpServer::Transport::Tls);
  const SubsonicClient secure =
      client_of(tls->base_url(), tls->account().username, tls->account().password);
  EXPECT_EQ(subsonic_get_json(secure, "login", "/rest/ping", {}, read_ping_answer).type,
            "navidrome");
}

}  // namespace
}  // namespace quill::core
