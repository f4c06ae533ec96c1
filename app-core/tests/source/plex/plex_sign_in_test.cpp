/*
 * Walks the hosted Plex sign-in against a fake account service and fake servers. plex_begin_pin
 * obtains a PIN and the address where the user approves it; plex_poll_pin is then called with that
 * pin id and client id and returns an empty result until approval. Once approved, it reads the
 * account's resources, picks out the media servers and tries the connections of each in the order
 * of plex_connection_rank, keeping the first that answers.
 */
#include "source/plex/plex_sign_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "source/plex/plex_test_network.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"
#include "support/plex_fake.hpp"

namespace quill::core {
namespace {

using plex_test::quick_network;
using test::error_of;
using test::FakeHttpServer;
using test::FakePlexAccount;
using test::FakePlexConnection;
using test::FakePlexResource;
using test::FakePlexServer;

bool is_client_id(const std::string& id) {
  return id.size() == 24 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

TEST(PlexBeginPin, AsksForAPinAndBuildsTheSignInAddress) {
  auto account = FakePlexAccount::start(FakeHttpServer::Transport::Tls);
  const PlexNetwork network = quick_network(account->base_url());

  // A blank client id counts as none, so a new one is made, and the address, the header and the
  // result must all carry that one.
  const PlexPinStart fresh = plex_begin_pin(std::string("   "), network);
  EXPECT_TRUE(is_client_id(fresh.client_id)) << fresh.client_id;
  EXPECT_EQ(fresh.pin_id, std::to_string(account->last_pin()));
  EXPECT_EQ(fresh.code, "QB" + fresh.pin_id);
  EXPECT_EQ(fresh.expires_in, 1800u);
  EXPECT_EQ(fresh.auth_url, "https://app.example.test/auth#?clientID=" + fresh.client_id +
                                "&code=" + fresh.code +
                                "&context%5Bdevice%5D%5Bproduct%5D=Quillborant");
  const test::FakeRequest request = account->requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/v2/pins?strong=true");
  EXPECT_EQ(request.header("X-Plex-Client-Identifier"), fresh.client_id);
  EXPECT_EQ(request.header("X-Plex-Product"), "Quillborant");
  EXPECT_EQ(request.header("X-Plex-Token"), std::nullopt);
  EXPECT_NE(plex_begin_pin(std::nullopt, network).client_id, fresh.client_id);

  // Not blank, so it is kept with its trailing space, which is escaped as %20 in the address.
  const PlexPinStart given = plex_begin_pin(std::string("mine "), network);
  EXPECT_EQ(given.client_id, "mine ");
  EXPECT_NE(given.auth_url.find("clientID=mine%20&"), std::string::npos);
  EXPECT_EQ(account->requests().back().header("X-Plex-Client-Identifier"), "mine");  // OWS trimmed

  struct Case {
    const char* pin;
    std::string outcome;
  };
  // Without expiresIn the lifetime is 300. 4294967296 is 2^32, one more than 32 bits hold, and is
  // capped at 4294967295 instead of wrapping to 0. The plus sign must be sent as %2B, since a
  // plain + in a query is commonly read as a space. A zero id and a missing code are both refused
  // as an invalid PIN.
  const Case cases[] = {
      {R"({"id": 5, "code": "a+b"})", "code=a%2Bb expires 300"},
      {R"({"id": 5, "code": "c", "expiresIn": 4294967296})", "code=c expires 4294967295"},
      {R"({"id": 0, "code": "c"})", "Plex hosted sign-in returned an invalid PIN"},
      {R"({"id": 5})", "Plex hosted sign-in returned an invalid PIN"},
      {R"({"id": "5", "code": "c"})",
       "Plex read hosted sign-in: invalid type: string \"5\", expected u64 at line 1 column 10"},
  };
  for (const Case& c : cases) {
    account->set_pin_json(c.pin);
    std::string outcome;
    try {
      const PlexPinStart start = plex_begin_pin(std::string("id"), network);
      // Cuts the code parameter out of the address: from "code=" to the next &, giving
      // "code=a%2Bb" in the first case.
      outcome = start.auth_url.substr(start.auth_url.find("code="));
      outcome =
          outcome.substr(0, outcome.find('&')) + " expires " + std::to_string(start.expires_in);
    } catch (const CoreError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.pin;
  }

  // Stops the service, so the request itself fails. What follows the step name can vary with the
  // system, so only the start is compared.
  account.reset();
  EXPECT_TRUE(error_of([&] {
                plex_begin_pin(std::nullopt, network);
              }).starts_with("Plex start hosted sign-in: "));
}

TEST(PlexPollPin, RefusesMalformedRequestsBeforeSendingAnything) {
  auto account = FakePlexAccount::start();
  const PlexNetwork network = quick_network(account->base_url());
  // The pin must be non-empty and made of ASCII digits: the third one holds bytes outside ASCII.
  // The last case has a good pin but a blank client id.
  for (const auto& [pin, client] : std::vector<std::pair<std::string, std::string>>{
           {"", "c"}, {"12a", "c"}, {"\xD9\xA1\xD9\xA2", "c"}, {"12", " \t"}}) {
    EXPECT_EQ(error_of([&] { plex_poll_pin(pin, client, network); }), "invalid Plex PIN request");
  }
  EXPECT_TRUE(account->requests().empty());
  // A well-formed but unknown pin does reach the service, so this has to come after the check that
  // no request was sent.
  EXPECT_EQ(error_of([&] { plex_poll_pin("999", "c", network); }),
            "Plex check hosted sign-in: HTTP status 404 Not Found");
}

TEST(PlexPollPin, WaitsForApprovalThenVerifiesTheFirstAnsweringConnectionOfEachServer) {
  auto account = FakePlexAccount::start();
  auto secure = FakePlexServer::start(FakeHttpServer::Transport::Tls);
  auto plain = FakePlexServer::start();
  auto shared = FakePlexServer::start();
  secure->set_token("resource-token");
  plain->set_token("resource-token");
  shared->set_token("account-token");
  secure->set_sections({{"3", " Music ", "artist", {}}, {"4", "Films", "movie", {}}});
  shared->set_identity(std::nullopt, std::nullopt, "1.0");
  const PlexNetwork network = quick_network(account->base_url());
  const std::string dead = "http://127.0.0.1:1";

  // By rank Den's connections run: local https 0, local http 1, remote https 2, relay 4, which
  // differs from the order listed here. The dead one of rank 0 fails, the plain server answers,
  // and the rest are not tried. Product is compared without regard to case but is not trimmed, so
  // "plex media server" counts and "Plex Media Server " does not.
  account->set_resources({
      FakePlexResource{.name = "Den",
                       .client_identifier = "den-id",
                       .access_token = "resource-token",
                       .connections = {{secure->base_url(), "https", false, false},
                                       {plain->base_url(), "http", true, false},
                                       {dead, "https", false, true},
                                       {dead, "https", true, false}}},
      FakePlexResource{.name = "Player", .product = "Plex for Android", .connections = {}},
      FakePlexResource{.name = "Trailing",
                       .product = "Plex Media Server ",
                       .connections = {{plain->base_url(), "http", true, false}}},
      FakePlexResource{.name = "Friend's",
                       .product = "plex media server",
                       .client_identifier = "friend-id",
                       .access_token = "",
                       .owned = false,
                       .connections = {{"not a url", "http", true, false},
                                       {shared->base_url() + "/", "http", true, false}}},
      FakePlexResource{.name = "Gone", .connections = {{dead, "http", true, false}}},
  });
  // The empty username is present, so the title "Ann" is not used; the servers end up with the
  // generic "Plex account".
  account->set_user_json(R"({"username": "", "title": "Ann"})");

  const PlexPinStart start = plex_begin_pin(std::nullopt, network);
  EXPECT_EQ(plex_poll_pin(start.pin_id, start.client_id, network), PlexPinPollResult{});

  account->approve();
  test::LogCapture log;
  const PlexPinPollResult result = plex_poll_pin(start.pin_id, start.client_id, network);
  ASSERT_TRUE(result.authorized);
  ASSERT_EQ(result.servers.size(), 2u);
  // Den: its local https address fails, its local http one answers first.
  EXPECT_EQ(result.servers[0],
            (PlexServer{.server_url = plain->base_url(),
                        .server_name = "Fake Plex",
                        .server_id = "fake-machine",
                        .username = "Plex account",  // an empty username is not replaced
                        .access_token = "resource-token",
                        .client_id = start.client_id,
                        .sections = {},
                        .owned = true}));
  EXPECT_TRUE(secure->requests().empty());
  // Friend's: no token of its own; no name or identifier from the server.
  EXPECT_EQ(result.servers[1].server_url, shared->base_url());
  EXPECT_EQ(result.servers[1].server_name, "Friend's");
  EXPECT_EQ(result.servers[1].server_id, "friend-id");
  EXPECT_EQ(result.servers[1].access_token, "account-token");
  EXPECT_FALSE(result.servers[1].owned);

  // Each matching line adds one. Friend's "not a url" is passed over as well, but without a line
  // of this form.
  std::size_t warnings = 0;
  for (const std::string& line : log.lines()) {
    warnings += line.find("[plex] advertised connection unavailable: Plex verify server: ") !=
                std::string::npos;
  }
  EXPECT_EQ(warnings, 2u);  // Den's local https and Gone's only address

  const test::FakeRequest resources = account->requests().back();
  EXPECT_EQ(resources.target, "/api/v2/resources?includeHttps=1&includeRelay=1");
  EXPECT_EQ(resources.header("X-Plex-Token"), "account-token");
}

TEST(PlexPollPin, ConnectionRanks) {
  struct Case {
    AccountConnection connection;
    int rank;
  };
  const Case cases[] = {
      {{"https://a", "https", true, false}, 0},  {{"http://a", "HTTPS", true, false}, 0},
      {{"https://a", "http", true, false}, 0},   {{"http://a", "http", true, false}, 1},
      {{"https://a", "https", false, false}, 2}, {{"http://a", "http", false, false}, 3},
      {{"HTTPS://a", "http", false, false}, 3},  {{"https://a", "https", true, true}, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plex_connection_rank(c.connection), c.rank) << c.connection.uri;
}

}  // namespace
}  // namespace quill::core
