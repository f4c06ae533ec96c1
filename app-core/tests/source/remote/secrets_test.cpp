/*
 * Checks where passwords, access tokens and request signatures end up when the Jellyfin, Navidrome
 * and Plex clients talk to fake servers. The fakes record the requests they get; the tests make
 * the client calls first and then search those records, the log and the collected error texts. One
 * test follows the secrets through working and failing sessions, and the other two expect plain
 * http to be refused before anything is sent. Within a session the order counts, as faults set on
 * a fake affect the calls after them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../remote_library.hpp"
#include "json/writer.hpp"
#include "media_http/url_text.hpp"
#include "source/jellyfin/jellyfin_sign_in.hpp"
#include "source/jellyfin/jellyfin_source.hpp"
#include "source/navidrome/navidrome_sign_in.hpp"
#include "source/navidrome/navidrome_source.hpp"
#include "source/plex/plex_servers.hpp"
#include "source/plex/plex_source.hpp"
#include "source/plex/plex_test_network.hpp"
#include "support/error_of.hpp"
#include "support/jellyfin_fake.hpp"
#include "support/plex_fake.hpp"
#include "support/recorded_log.hpp"
#include "support/scoped_env.hpp"
#include "support/subsonic_fake.hpp"

namespace quill::core {
namespace {

using test::error_of;

// Every form in which a secret could travel or be shown.
std::vector<std::string> forms_of(const std::string& secret) {
  // An encoded secret would not match a search for its plain spelling, so both encodings are tried
  // next to the raw text.
  return {secret, percent_encode(secret), percent_encode(secret, kQueryComponentKept)};
}

// The secret must not be empty: std::string::find reports an empty text at position 0, so every
// text would seem to hold it.
bool holds(const std::string& text, const std::string& secret) {
  for (const std::string& form : forms_of(secret)) {
    if (text.find(form) != std::string::npos) return true;
  }
  return false;
}

// Over a whole session against each server (sign-in, a refused sign-in, health, a sync with
// covers and playlists, failures, a refresh, a download and a stream), the password travels
// only in the Jellyfin sign-in's body, the Jellyfin token only in its two headers, and neither,
// nor a Subsonic token or salt, appears in a log line or an error text.
TEST(RemoteSecrets, StayOutOfUrlsBodiesLogsAndErrors) {
  const test::RemoteLibrary library;
  const test::RecordedLog log;
  std::vector<std::string> shown;  // error texts and command answers
  const RemoteNetwork network = test::quick_network();

  auto jellyfin = test::JellyfinFake::start();
  const test::JellyfinFake::Account& jf = jellyfin->account();
  jellyfin->add_library("lib", "Music");
  jellyfin->add_item({"a", test::JellyfinFake::audio_item_json("a", "A", "t1"), {"lib"}});
  jellyfin->set_cover("a", test::jpeg_image("img"));
  jellyfin->set_media("a", "media", "audio/flac");
  jellyfin->add_playlist("p", "P", {"a"});
  shown.push_back(error_of(
      [&] { jellyfin_login(jellyfin->base_url(), jf.username, "bad", std::nullopt, network); }));
  const JellyfinLoginResult login =
      jellyfin_login(jellyfin->base_url(), jf.username, jf.password, std::nullopt, network);
  // The answer is rebuilt without login.access_token, because its text joins shown, which must
  // hold no token when it is searched at the end.
  shown.push_back(json::to_text(jellyfin_login_result_to_value(
      JellyfinLoginResult{login.server_url, login.server_name, login.user_id, login.username, "",
                          login.device_id, login.libraries, login.libraries_error})));
  JellyfinSource source(
      {login.server_url, login.user_id, login.access_token, login.device_id, {"lib"}}, network);
  shown.push_back(json::to_text(jellyfin_health_to_value(jellyfin_health_check(
      {login.server_url, login.user_id, login.access_token, login.device_id, {}}, network))));
  source.sync(library.fresh_scan());
  Song song = library.songs("jellyfin").at("a");
  source.refresh_song(song, library.cache());
  source.download_source(song, library.cache());
  source.stream_video(song, "bytes=0-");
  // Set only now, so that the first sync could fill the library and this second one takes the
  // failure path; its error text is kept for the search.
  jellyfin->faults().status_for["/Users/u1/Items"] = 500;
  shown.push_back(error_of([&] { source.sync(library.fresh_scan()); }));
  jellyfin->revoke_token();
  shown.push_back(json::to_text(jellyfin_health_to_value(jellyfin_health_check(
      {login.server_url, login.user_id, login.access_token, login.device_id, {}}, network))));

  // Two sign-ins were sent, but the refused one carried "bad", so exactly one body should hold the
  // real password. Finding it there also shows that the search can match, which gives the negative
  // checks their meaning.
  int signed_in_bodies = 0;
  for (const test::FakeRequest& request : jellyfin->requests()) {
    const bool sign_in = request.path() == "/Users/AuthenticateByName";
    signed_in_bodies += sign_in && holds(request.body, jf.password) ? 1 : 0;
    EXPECT_FALSE(holds(request.target, jf.password)) << request.target;
    EXPECT_FALSE(holds(request.target, jf.token)) << request.target;
    // The sign-in body is exempt for the password only; the token is looked for in that body as
    // well.
    if (!sign_in) {
      EXPECT_FALSE(holds(request.body, jf.password)) << request.target;
    }
    EXPECT_FALSE(holds(request.body, jf.token)) << request.target;
    for (const auto& [name, value] : request.headers) {
      EXPECT_FALSE(holds(value, jf.password)) << name;
      // These two headers may carry the token but not the password, which is checked before the
      // names are compared.
      if (name != "X-Emby-Authorization" && name != "X-Emby-Token") {
        EXPECT_FALSE(holds(value, jf.token)) << name;
      }
    }
  }

  EXPECT_EQ(signed_in_bodies, 1);

  auto subsonic = test::SubsonicFake::start();
  const test::SubsonicFake::Account& sub = subsonic->account();
  subsonic->add_album({"al", {test::SubsonicFake::song_json("s", "S", "c")}, std::nullopt});
  subsonic->set_cover("c", test::jpeg_image("img"));
  subsonic->set_media("s", "media", "audio/mpeg");
  subsonic->add_playlist("p", "P", {"s"});
  shown.push_back(
      error_of([&] { navidrome_login(subsonic->base_url(), sub.username, "bad", network); }));
  shown.push_back(json::to_text(navidrome_login_result_to_value(
      navidrome_login(subsonic->base_url(), sub.username, sub.password, network))));
  NavidromeSource navidrome({subsonic->base_url(), sub.username, sub.password}, network);
  navidrome.sync(library.fresh_scan());
  Song track = library.songs("navidrome").at("s");
  navidrome.refresh_song(track, library.cache());
  navidrome.download_source(track, library.cache());
  subsonic->faults().http_errors = {"getAlbumList2"};
  shown.push_back(error_of([&] { navidrome.sync(library.fresh_scan()); }));
  subsonic->set_password("other");
  shown.push_back(json::to_text(navidrome_health_to_value(
      navidrome_health_check({subsonic->base_url(), sub.username, sub.password}, network))));

  // In the Subsonic scheme t is a hash of the password with a salt and s is that salt, so
  // searching for the password alone would miss them. An absent parameter is noted as "?" and not
  // as an empty text, which would be found in everything.
  std::vector<std::string> signatures;
  for (const test::FakeRequest& request : subsonic->requests()) {
    EXPECT_FALSE(holds(request.target, sub.password)) << request.target;
    EXPECT_FALSE(holds(request.body, sub.password));
    for (const auto& [name, value] : request.headers) EXPECT_FALSE(holds(value, sub.password));
    signatures.push_back(request.query("t").value_or("?"));
    signatures.push_back(request.query("s").value_or("?"));
  }
  EXPECT_TRUE(subsonic->violations().empty());
  EXPECT_TRUE(jellyfin->violations().empty());

  std::string everything_shown = log.text();
  for (const std::string& text : shown) everything_shown += "\n" + text;
  // Both messages stem from the refused sign-ins. Requiring them shows that failure texts were
  // really gathered; over an empty text the searches below would pass without proving anything.
  EXPECT_NE(everything_shown.find("Jellyfin login: HTTP status 401"), std::string::npos);
  EXPECT_NE(everything_shown.find("Navidrome login: [40]"), std::string::npos);
  for (const std::string& secret : {jf.password, jf.token, sub.password}) {
    EXPECT_FALSE(holds(everything_shown, secret)) << secret;
  }
  for (const std::string& signature : signatures) {
    EXPECT_EQ(everything_shown.find(signature), std::string::npos) << signature;
  }
}

// A server address whose scheme is written in another case ("Http://") is plain http all the
// same: toward an address that is not local, no kind sends its password, signature or token.
TEST(RemoteSecrets, PlainHttpToAnAddressThatIsNotLocalIsRefusedWhateverTheSchemesCase) {
  const test::RemoteLibrary library;
  const std::string refused =
      "plain http is only used toward a server on this computer or the local network; use https";
  const auto as_written = [](const std::string& base_url) {
    return "Http" + base_url.substr(std::string_view("http").size());
  };
  RemoteNetwork network = test::quick_network();
  // The fakes run on a local address, toward which plain http is allowed, so the answer is forced
  // here to reach the refusal.
  network.is_local_address = [](std::string_view) noexcept { return false; };

  auto jellyfin = test::JellyfinFake::start();
  const std::string jellyfin_url = as_written(jellyfin->base_url());
  const std::string jellyfin_error = error_of([&] {
    jellyfin_login(jellyfin_url, jellyfin->account().username, jellyfin->account().password,
                   std::nullopt, network);
  });
  EXPECT_NE(jellyfin_error.find(refused), std::string::npos) << jellyfin_error;
  // Built from stored values without a sign-in, so sync has to refuse by itself. The constructor
  // runs outside error_of: the refusal is expected from the call, not from creating the source.
  JellyfinSource source({jellyfin_url, "u1", jellyfin->account().token, "dev", {}}, network);
  EXPECT_NE(error_of([&] { source.sync(library.fresh_scan()); }).find(refused), std::string::npos);
  // The error text alone would not tell when the refusal came; an empty record shows that no
  // request reached the server.
  EXPECT_TRUE(jellyfin->requests().empty());

  auto subsonic = test::SubsonicFake::start();
  const std::string subsonic_url = as_written(subsonic->base_url());
  const test::SubsonicFake::Account& account = subsonic->account();
  EXPECT_NE(error_of([&] {
              navidrome_login(subsonic_url, account.username, account.password, network);
            }).find(refused),
            std::string::npos);
  NavidromeSource navidrome({subsonic_url, account.username, account.password}, network);
  EXPECT_NE(error_of([&] { navidrome.sync(library.fresh_scan()); }).find(refused),
            std::string::npos);
  EXPECT_TRUE(subsonic->requests().empty());

  auto plex = test::FakePlexServer::start();
  PlexNetwork plex_network = plex_test::quick_network();
  // Plex has its own network type, so the forced answer is copied over; otherwise the fake's
  // address would count as local.
  plex_network.is_local_address = network.is_local_address;
  PlexSource stored({.base_url = as_written(plex->base_url()),
                     .server_name = "Fake Plex",
                     .machine_id = "fake-machine",
                     .username = "ann",
                     .access_token = "server-token",
                     .client_id = "client-1",
                     .section_ids = {"1"}},
                    plex_network);
  EXPECT_NE(error_of([&] { stored.check_reachable(); }).find(refused), std::string::npos);
  EXPECT_NE(error_of([&] { stored.sync(library.fresh_scan()); }).find(refused), std::string::npos);
  EXPECT_TRUE(plex->requests().empty());
}

// With the system's proxy in the environment (a forward proxy on a local address), a sign-in to
// a public plain-http address is refused before anything is sent, the proxy included: no kind
// hands its password or token to the proxy in clear. A local server is signed in to directly.
TEST(RemoteSecrets, NoSignInGoesThroughAProxyOverPlainHttp) {
  auto proxy = test::FakeHttpServer::start(
      [](const test::FakeRequest&) { return test::FakeReply{.body = "{}"}; });
  // Kept until the test ends, because each variable stays changed only as long as its ScopedEnv
  // lives.
  std::vector<std::unique_ptr<test::ScopedEnv>> environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) {
    environment.push_back(std::make_unique<test::ScopedEnv>(name, proxy->base_url()));
  }
  // An exemption list inherited from the machine could steer requests around the proxy, and zero
  // connections would then prove nothing.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    environment.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  }
  const std::string refused =
      "plain http is only used toward a server on this computer or the local network; use https";
  // The address check is left as it is, unlike in the test above. The host used below lies in a
  // block reserved for documentation, so it is not local and no real server is meant.
  const RemoteNetwork network = test::quick_network();
  const std::string jellyfin_error = error_of([&] {
    jellyfin_login("http://203.0.113.10:8080", "ann", "password", std::nullopt, network);
  });
  EXPECT_NE(jellyfin_error.find(refused), std::string::npos) << jellyfin_error;
  const std::string navidrome_error =
      error_of([&] { navidrome_login("http://203.0.113.10:4533", "ann", "password", network); });
  EXPECT_NE(navidrome_error.find(refused), std::string::npos) << navidrome_error;
  const std::string plex_error = error_of([&] {
    plex_manual_login("http://203.0.113.10:32400", "plex-token", std::nullopt,
                      plex_test::quick_network());
  });
  EXPECT_NE(plex_error.find(refused), std::string::npos) << plex_error;
  // Connections are counted rather than requests, so even one opened without sending anything
  // would be noticed.
  EXPECT_EQ(proxy->connections(), 0u);

  // The proxy variables are still set here. A login that returns the fake's token while the
  // proxy's count stays at zero must have gone straight to the local server.
  auto jellyfin = test::JellyfinFake::start();
  const JellyfinLoginResult login =
      jellyfin_login(jellyfin->base_url(), jellyfin->account().username,
                     jellyfin->account().password, std::nullopt, network);
  EXPECT_EQ(login.access_token, jellyfin->account().token);
  EXPECT_EQ(proxy->connections(), 0u);
}

}  // namespace
}  // namespace quill::core
