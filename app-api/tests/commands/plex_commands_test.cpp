/*
 * Runs the Plex commands against a fake account service and a fake media server. Signing in, by
 * PIN or by hand, yields a server description; choosing a server as the library source checks it,
 * stores it and starts a scan in the background. Tests that read the library must therefore wait
 * for the scans first. Later commands such as the ping and the metadata refresh work from the
 * stored source.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config_file.hpp"
#include "json/text_decoder.hpp"
#include "library_db/records/song_records.hpp"
#include "platform/file_io.hpp"
#include "scanner/library_scanner.hpp"
#include "song/song_origin.hpp"
#include "support/api_fixture.hpp"
#include "support/plex_fake.hpp"

namespace quill::test {
namespace {

class PlexCommands : public ApiTest {
 protected:
  PlexCommands() {
    // The spaces around the first title and the movie section are there to be dropped: sign-in
    // answers list just "Tunes" with id 1.
    server_->set_sections(
        {{"1", " Tunes ", "artist", fake_plex_tracks(3)}, {"2", "Films", "movie", {}}});
    account_->set_resources(
        {FakePlexResource{.name = "Den",
                          .client_identifier = "den-id",
                          .access_token = "server-token",
                          .connections = {{server_->base_url(), "http", true, false}}}});
  }
  // Runs before the members are destroyed, so a scan still under way does not lose the fake server
  // it reads from.
  ~PlexCommands() override { core::wait_for_scans(); }

  std::string plex_source(const std::string& base_url) const {
    return R"({"source":{"kind":"plex","base_url":")" + base_url +
           R"(","server_name":"Fake Plex","machine_id":"fake-machine","username":"ann",)"
           R"("access_token":"server-token","client_id":"client-1","section_ids":["1"]}})";
  }

  std::unique_ptr<FakePlexAccount> account_ = FakePlexAccount::start();
  std::unique_ptr<FakePlexServer> server_ = FakePlexServer::start();
  // Must stay below account_, whose address its initializer reads: members are built in the order
  // of declaration and destroyed in reverse.
  ScopedEnv account_env_{"QUILLBORANT_PLEX_ACCOUNT_URL", account_->base_url()};
};

TEST_F(PlexCommands, SignInByPinFindsTheAccountsServers) {
  const json::Value start = std::get<json::Value>(call("plex_begin_pin", json::Object()));
  const std::string pin_id = start.find("pin_id")->as_string();
  const std::string client_id = start.find("client_id")->as_string();
  EXPECT_EQ(client_id.size(), 24u);
  EXPECT_EQ(start.find("expires_in")->as_uint(), 1800u);
  EXPECT_TRUE(
      start.find("auth_url")->as_string().starts_with("https://app.plex.tv/auth#?clientID="));

  const std::string poll = R"({"pinId":")" + pin_id + R"(","clientId":")" + client_id + "\"}";
  // A PIN not yet approved is a normal answer with no servers, not an error, so the page can go on
  // polling with the same two ids.
  EXPECT_EQ(answer("plex_poll_pin", poll), R"({"authorized":false,"servers":[]})");
  account_->approve();
  // The id and name are what the server says of itself, "fake-machine" and "Fake Plex", not the
  // "den-id" and "Den" of the account's list.
  EXPECT_EQ(answer("plex_poll_pin", poll),
            R"({"authorized":true,"servers":[{"access_token":"server-token","client_id":")" +
                client_id +
                R"(","owned":true,"sections":[{"id":"1","title":"Tunes"}],)"
                R"("server_id":"fake-machine","server_name":"Fake Plex","server_url":")" +
                server_->base_url() + R"(","username":"ann"}]})");
}

TEST_F(PlexCommands, SignInByHandAnswersTheServerOrWhyNot) {
  // Trailing slashes of the address are removed, as the answered server_url shows. No account is
  // asked here, so the username is the fixed text "Plex account".
  EXPECT_EQ(answer("plex_manual_login", R"({"baseUrl":")" + server_->base_url() +
                                            R"(//","accessToken":"server-token","clientId":"c"})"),
            R"({"access_token":"server-token","client_id":"c","owned":true,)"
            R"("sections":[{"id":"1","title":"Tunes"}],"server_id":"fake-machine",)"
            R"("server_name":"Fake Plex","server_url":")" +
                server_->base_url() + R"(","username":"Plex account"})");
  EXPECT_EQ(answer("plex_manual_login",
                   R"({"baseUrl":")" + server_->base_url() + R"(","accessToken":"wrong"})"),
            "400 Plex verify server: HTTP status 401 Unauthorized");
}

TEST_F(PlexCommands, ChoosingAServerThatDoesNotAnswerIsRefusedAndStoresNothing) {
  // The first 24 characters are exactly the prefix "400 Plex verify server: ". What follows is the
  // connection error, whose wording depends on the system.
  EXPECT_EQ(answer("set_library_source", plex_source("http://127.0.0.1:9")).substr(0, 24),
            "400 Plex verify server: ");
  server_->revoke_token();
  EXPECT_EQ(answer("set_library_source", plex_source(server_->base_url())),
            "400 Plex verify server: HTTP status 401 Unauthorized");
  // Reads the stored settings again, so a source saved before its check would show up here.
  EXPECT_FALSE(core::load_app_config().library_source.has_value());
}

TEST_F(PlexCommands, AChosenServerIsStoredWithItsTokenEncryptedSyncedAndWatched) {
  const std::string chosen = answer("set_library_source", plex_source(server_->base_url()));
  EXPECT_NE(chosen.find(R"("access_token":"[redacted]")"), std::string::npos) << chosen;
  EXPECT_EQ(chosen.find("server-token"), std::string::npos);
  core::wait_for_scans();
  // A remote song has no local file to hash; its hash is made from the kind of origin and the
  // item's id, here the third track.
  EXPECT_TRUE(core::get_song_by_hash(core::remote_file_hash(core::SongOriginKind::Plex, "3")));
  // The raw file is read because load_app_config returns the token already decrypted, which would
  // hide how it is stored.
  const std::string file = core::read_file(core::config_file_path()).value();
  EXPECT_EQ(file.find("server-token"), std::string::npos);
  EXPECT_NE(file.find(R"("access_token": "enc:v1:)"), std::string::npos) << file;

  // The page saves the settings it loaded: the stored token stays.
  const std::string loaded = answer("load_config", "null");
  answer("save_config", R"({"config":)" + loaded + "}");
  EXPECT_EQ(core::load_app_config().library_source->as<core::LibrarySource::Plex>()->access_token,
            "server-token");

  EXPECT_EQ(answer("plex_ping", "null"),
            R"({"error":null,"reachable":true,"server_id":"fake-machine",)"
            R"("server_name":"Fake Plex","version":"1.40.0"})");
  // A server that refuses is still a successful ping: reachable turns false, error says why and
  // version is null, while id and name stay filled.
  server_->revoke_token();
  EXPECT_EQ(answer("plex_ping", "null"),
            R"({"error":"Plex health check: HTTP status 401 Unauthorized","reachable":false,)"
            R"("server_id":"fake-machine","server_name":"Fake Plex","version":null})");
}

TEST_F(PlexCommands, RefreshingAPlexSongReadsItsItemAgain) {
  answer("set_library_source", plex_source(server_->base_url()));
  core::wait_for_scans();
  // The title changes on the server after the scan, so the library keeps the old one until the
  // refresh. Index 1 is the item with id "2".
  std::vector<FakePlexItem> items = fake_plex_tracks(3);
  items[1].title = "Renamed";
  server_->set_items("1", items);
  const std::string hash = core::remote_file_hash(core::SongOriginKind::Plex, "2");
  // The answer is 1 for the one song named by hash.
  EXPECT_EQ(
      answer("refresh_metadata", R"({"target":{"kind":"hashes","hashes":[")" + hash + "\"]}}"),
      "1");
  EXPECT_EQ(core::get_song_by_hash(hash)->title, "Renamed");
}

}  // namespace
}  // namespace quill::test
