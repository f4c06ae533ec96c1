/*
 * Exercises the Plex server functions against a fake server: normalising a typed address, signing
 * in with an address and token, and pinging the server stored in the app config. Sign-in checks
 * its arguments, verifies the server and lists its libraries; a failure surfaces as a CoreError,
 * whose text starts with the failed step once the arguments are accepted. The ping instead takes
 * its server from the saved config and reports failure inside the PlexHealth it returns. The fake
 * keeps its settings and request list through a test, so the order of overrides and calls matters.
 */
#include "source/plex/plex_servers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "config/config_file.hpp"
#include "source/plex/plex_test_network.hpp"
#include "support/error_of.hpp"
#include "support/plex_fake.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using plex_test::quick_network;
using test::error_of;
using test::FakeHttpServer;
using test::FakePlexServer;
using test::FakeReply;

constexpr const char* kInvalid = "Enter a valid Plex server URL";
constexpr const char* kUnacceptable =
    "Plex server URL must be an http(s) URL without credentials or query parameters";

TEST(PlexServers, ClientIdentifiersAreFreshHex) {
  const std::string a = new_plex_client_id();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(new_plex_client_id(), a);
}

TEST(PlexServers, NormalisesServerAddresses) {
  struct Case {
    const char* typed;
    std::string outcome;
  };
  const Case cases[] = {
      {"  https://plex.example:32400///  ", "https://plex.example:32400"},
      {"HTTPS://Plex.Example:32400", "https://plex.example:32400"},
      {"http://plex.example:80/", "http://plex.example"},
      {"http://10.0.0.2:32400/plex/", "http://10.0.0.2:32400/plex"},
      {"http://[::1]:32400", "http://[::1]:32400"},
      {"plexserver", kInvalid},
      {"192.168.1.2:32400", kInvalid},
      {"http://", kInvalid},
      {"", kInvalid},
      {"plexserver:32400", kUnacceptable},
      {"ftp://plex.example", kUnacceptable},
      {"http://user@plex.example", kUnacceptable},
      {"http://user:pw@plex.example", kUnacceptable},
      {"http://plex.example/?x=1", kUnacceptable},
      {"http://plex.example/?", kUnacceptable},
      {"http://plex.example/#", kUnacceptable},
  };
  for (const Case& c : cases) {
    std::string outcome;
    try {
      outcome = normalize_plex_server_url(c.typed);
    } catch (const CoreError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.typed;
  }
}

TEST(PlexServers, ManualSignInVerifiesTheServerAndItsMusicLibraries) {
  auto server = FakePlexServer::start(FakeHttpServer::Transport::Tls);
  server->set_token("typed token");
  // Two of the four survive: the entry without a key and the movie library are dropped, "  Tunes
  // " is trimmed, and the blank title becomes "Music".
  server->set_sections({{"1", "  Tunes  ", "artist", {}},
                        {"", "No key", "artist", {}},
                        {"2", "Films", "movie", {}},
                        {"3", " ", "artist", {}}});
  const PlexNetwork network = quick_network();

  const PlexServer found =
      plex_manual_login("  " + server->base_url() + "///", " typed token", std::nullopt, network);
  EXPECT_EQ(found.server_url, server->base_url());
  EXPECT_EQ(found.server_name, "Fake Plex");
  EXPECT_EQ(found.server_id, "fake-machine");
  EXPECT_EQ(found.username, "Plex account");
  EXPECT_EQ(found.access_token, " typed token");  // as typed; HTTP drops the blank on the way
  EXPECT_EQ(found.client_id.size(), 24u);
  EXPECT_EQ(found.sections, (std::vector<PlexSection>{{"1", "Tunes"}, {"3", "Music"}}));
  EXPECT_TRUE(found.owned);

  // "/" failing costs only the name; without identifiers the server id is empty.
  server->override_path("/", FakeReply{.status = 500});
  // The server now gives no machine identifier, and / answers with status 500, so both values fall
  // back: the id to an empty string, the name to "Plex Media Server".
  server->set_identity(std::nullopt, "unused", std::nullopt);
  const PlexServer bare =
      plex_manual_login(server->base_url(), "typed token", std::string("cid"), network);
  EXPECT_EQ(bare.server_name, "Plex Media Server");
  EXPECT_EQ(bare.server_id, "");
  EXPECT_EQ(bare.client_id, "cid");
  server->clear_override("/");
  server->set_identity(std::nullopt, "Den", std::nullopt);
  // With /identity fixed to an empty container, the identifier can come only from /, which shows
  // that / is the second place looked in.
  server->override_path("/identity", FakeReply{.body = R"({"MediaContainer": {}})"});
  server->set_identity("from-root", "Den", std::nullopt);
  EXPECT_EQ(plex_manual_login(server->base_url(), "typed token", std::nullopt, network).server_id,
            "from-root");

  // Both arguments are bad here; the token message wins, so the token is checked before the
  // address. Blanks alone count as no token.
  EXPECT_EQ(error_of([&] { plex_manual_login("not a url", " \t", std::nullopt, network); }),
            "Plex token is required");
  EXPECT_EQ(error_of([&] { plex_manual_login("nohost", "t", std::nullopt, network); }), kInvalid);
  server->clear_override("/identity");
  EXPECT_EQ(
      error_of([&] { plex_manual_login(server->base_url(), "wrong", std::nullopt, network); }),
      "Plex verify server: HTTP status 401 Unauthorized");
  server->override_path("/library/sections", FakeReply{.body = "[]"});
  EXPECT_EQ(
      error_of(
          [&] { plex_manual_login(server->base_url(), "typed token", std::nullopt, network); }),
      "Plex list libraries: invalid length 0, expected struct SectionEnvelope with 1 element at "
      "line 1 column 2");
}

TEST(PlexServers, ManualSignInOverPlainHttpOnlyToALocalServer) {
  auto server = FakePlexServer::start();
  PlexNetwork network = quick_network();
  EXPECT_EQ(plex_manual_login(server->base_url(), "server-token", std::nullopt, network).server_id,
            "fake-machine");
  // Replaces the test for local addresses, so the same server that was accepted a moment ago now
  // counts as remote.
  network.is_local_address = [](std::string_view) noexcept { return false; };
  EXPECT_EQ(
      error_of(
          [&] { plex_manual_login(server->base_url(), "server-token", std::nullopt, network); }),
      "Plex verify server: plain http is only used toward a server on this computer or the local "
      "network; use https");
  // The one request is from the first sign-in; the refused one sent nothing to /identity, so the
  // refusal comes before that request.
  EXPECT_TRUE(server->requests_to("/identity").size() == 1);
}

TEST(PlexServers, PingReportsTheConfiguredServersHealth) {
  const test::TempDir dir;
  const test::ScopedEnv data("QUILLBORANT_DATA_PATH", dir.path().string());
  const PlexNetwork network = quick_network();
  EXPECT_EQ(plex_ping(network), (PlexHealth{.error = "no Plex source configured"}));

  AppConfig folder;
  folder.library_source = LibrarySource::Folder{dir.path()};
  save_app_config(folder);
  EXPECT_EQ(plex_ping(network), (PlexHealth{.error = "no Plex source configured"}));

  auto server = FakePlexServer::start();
  AppConfig plex;
  plex.library_source = LibrarySource::Plex{.base_url = server->base_url(),
                                            .server_name = "Den",
                                            .machine_id = "stored-id",
                                            .username = "ann",
                                            .access_token = "server-token",
                                            .client_id = "c",
                                            .section_ids = {"1"}};
  save_app_config(plex);
  // The name is the configured "Den", not the fake's own, while the id reported by the server
  // takes precedence over "stored-id".
  EXPECT_EQ(plex_ping(network), (PlexHealth{.reachable = true,
                                            .server_name = "Den",
                                            .version = "1.40.0",
                                            .server_id = "fake-machine",
                                            .error = std::nullopt}));
  server->set_identity(std::nullopt, "x", std::nullopt);
  EXPECT_EQ(plex_ping(network).server_id, "stored-id");

  // A refused token is reported in the result, not thrown; name and id then come from the config
  // and the version is left unset.
  server->revoke_token();
  EXPECT_EQ(plex_ping(network), (PlexHealth{.reachable = false,
                                            .server_name = "Den",
                                            .version = std::nullopt,
                                            .server_id = "stored-id",
                                            .error = "Plex health check: HTTP status 401 "
                                                     "Unauthorized"}));
}

}  // namespace
}  // namespace quill::core
