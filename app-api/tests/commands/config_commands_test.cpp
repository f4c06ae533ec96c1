/*
 * Checks the commands that save settings, choose a music source, sign in to media servers and
 * start scans. The tests go through the fixture's answer or call, then read the stored
 * configuration, the host's recorded gains and events, or the log, because an answer alone does
 * not show what was applied. Credentials are a common thread: answers holding the configuration
 * show a placeholder, while the store keeps the real value. Scans run on a thread of their own, so
 * tests that start one wait for it before they look at its events or end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_file.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "scanner/library_scanner.hpp"
#include "support/api_fixture.hpp"
#include "support/jellyfin_fake.hpp"
#include "support/recorded_log.hpp"
#include "support/subsonic_fake.hpp"

namespace quill::test {
namespace {

class ConfigCommands : public ApiTest {
 protected:
  // Song 2 is the one that auto_analyze is expected to queue, being marked as unanalysed.
  void SetUp() override {
    core::Song unanalysed = test_song(2);
    unanalysed.is_analyzed = false;
    add_songs({test_song(1), unanalysed});
  }
  // The queue as JSON text, which is {"entries":{}} when nothing is queued.
  std::string queue() { return answer("load_analysis_queue", "null"); }
};

constexpr std::string_view kQueuedSong2 =
    R"({"entries":{"00000000000000000000000000000002":"Queued"}})";
constexpr std::string_view kCancelSong2 =
    R"({"target":{"kind":"hashes","hashes":["00000000000000000000000000000002"]}})";

TEST_F(ConfigCommands, SaveConfigAppliesTheGainAndQueuesTheLibraryWhenAutoAnalyzeTurnsOn) {
  // Stored as off first, so that the next save is a real change from off to on.
  ASSERT_FALSE(answer("save_config", R"({"config":{"auto_analyze":false}})").starts_with("4"));
  EXPECT_EQ(queue(), R"({"entries":{}})");

  ASSERT_FALSE(answer("save_config", R"({"config":{"auto_analyze":true,"mic_monitor_gain":5}})")
                   .starts_with("4"));
  // Song 1 is not in the queue, since the library's unanalysed songs are the ones taken.
  EXPECT_EQ(queue(), kQueuedSong2);

  // Still on: nothing is queued again.
  ASSERT_EQ(answer("cancel_analysis", kCancelSong2), "1");
  ASSERT_FALSE(answer("save_config", R"({"config":{"auto_analyze":true,"mic_monitor_gain":-1}})")
                   .starts_with("4"));
  EXPECT_EQ(queue(), R"({"entries":{}})");

  // Refused arguments change nothing, the gain included.
  EXPECT_TRUE(answer("save_config", R"({"cfg":{}})").starts_with("400 invalid args: "));
  // One gain for each accepted save: the first names none and gives the default 0.65, 5 is limited
  // to 2 and -1 to 0. The refused save adds no fourth entry.
  EXPECT_EQ(host_->gains(), (std::vector<float>{0.65F, 2.0F, 0.0F}));
  EXPECT_EQ(core::load_app_config().auto_analyze, true);
}

// The shell stores the windows' geometry as they change; a page saving the settings it loaded
// earlier does not put back the sizes it loaded with them.
TEST_F(ConfigCommands, SaveConfigKeepsTheStoredWindowStates) {
  const core::WindowState main{1000, 600, false};
  const core::WindowState playback{900, 500, true};
  // Stands for the shell storing its geometry after the page has loaded the settings.
  core::update_app_config([&](core::AppConfig& config) {
    config.desktop_window = main;
    config.playback_window = playback;
  });
  // Both geometries sent here differ from the stored ones, so taking over either would show below.
  // The language changes too, which proves that the save itself went through.
  const std::string saved = answer(
      "save_config",
      R"({"config":{"language":"de","desktop_window":{"width":800,"height":400,"maximized":true},)"
      R"("playback_window":{"width":null,"height":null,"maximized":false}}})");
  const core::AppConfig stored = core::load_app_config();
  EXPECT_EQ(stored.language, "de");
  EXPECT_EQ(stored.desktop_window, main);
  EXPECT_EQ(stored.playback_window, playback);
  // The answer carries the kept geometry as well, 900 by 500 instead of the nulls just sent.
  EXPECT_NE(saved.find(R"("playback_window":{"height":500,"maximized":true,"width":900})"),
            std::string::npos)
      << saved;
}

TEST_F(ConfigCommands, AFailedSaveIsAnErrorAndAppliesNothing) {
  // A file where the base directory should be: nothing can be written there, not even as root.
  const std::filesystem::path blocked = dir_.path() / "blocked";
  std::ofstream(blocked) << "x";
  ScopedEnv unwritable("QUILLBORANT_DATA_PATH", (blocked / "data").string());
  for (const char* name : {"save_config", "set_library_source", "clear_library_source"}) {
    // clear_library_source is given the same payload as set_library_source; all three commands
    // must fail at the write, with 500 and not with a refusal of their arguments.
    const std::string payload =
        std::string_view(name) == "save_config"
            ? R"({"config":{"auto_analyze":true}})"
            : R"({"source":{"kind":"folder","path":")" + dir_.path().string() + R"("}})";
    const std::string text = answer(name, payload);
    EXPECT_TRUE(text.starts_with("500 ")) << name << ": " << text;
  }
  // The write has to come before the effects: although the payload turns auto_analyze on, no gain
  // has reached the host and song 2 is not queued.
  EXPECT_TRUE(host_->gains().empty());
  EXPECT_EQ(queue(), R"({"entries":{}})");
}

TEST_F(ConfigCommands, CredentialsLeaveOnlyRedactedAndComeBackAsStored) {
  // The fake knows this one account, so choosing the source below succeeds with the real password
  // alone.
  auto server =
      SubsonicFake::start(SubsonicFake::Account{"u", "s3cret"}, FakeHttpServer::Transport::Plain);
  const std::string source = R"({"kind":"navidrome","base_url":")" + server->base_url() +
                             R"(","username":"u","password":"s3cret"})";
  const std::string chosen = answer("set_library_source", R"({"source":)" + source + "}");
  EXPECT_EQ(chosen.find("s3cret"), std::string::npos) << chosen;
  EXPECT_NE(chosen.find(R"("password":"[redacted]")"), std::string::npos) << chosen;

  // The page saves what it loaded: the stored password stays.
  const std::string loaded = answer("load_config", "null");
  EXPECT_EQ(loaded.find("s3cret"), std::string::npos);
  const std::string saved = answer("save_config", R"({"config":)" + loaded + "}");
  // Saving what was loaded is a round trip, placeholder included.
  EXPECT_EQ(saved, loaded);
  // The answer would look the same if the placeholder had been stored as the password, so the
  // stored configuration is read instead.
  const core::AppConfig after = core::load_app_config();
  const auto* stored = after.library_source->as<core::LibrarySource::Navidrome>();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->password, "s3cret");

  // The placeholder never stands for the password of another account.
  json::Value other = json::parse(loaded);
  other.as_object()
      .find("library_source")
      ->as_object()
      .insert_or_assign("base_url", json::Value(server->base_url() + "/other"));
  json::Object args;
  args.insert_or_assign("config", other);
  ASSERT_FALSE(api::is_error(call("save_config", json::Value(args))));
  const core::AppConfig moved = core::load_app_config();
  // The old password must not follow to a new address, and the placeholder must not be stored as
  // if it were one, so the field ends up empty.
  EXPECT_EQ(moved.library_source->as<core::LibrarySource::Navidrome>()->password, "");
  // Choosing the source started a scan, which must not outlive the fake server and the test's
  // folder.
  core::wait_for_scans();
}

TEST_F(ConfigCommands, ChoosingASourceForgetsTheLastFolderAndClearingStartsNoScan) {
  const std::filesystem::path music = dir_.path() / "music";
  std::filesystem::create_directories(music);
  // Built as values and not as text, so that the folder's path needs no escaping by hand.
  json::Object source;
  source.insert_or_assign("kind", json::Value("folder"));
  source.insert_or_assign("path", json::Value(music.string()));
  json::Object args;
  args.insert_or_assign("source", json::Value(source));
  // Stored beforehand, so that the null below shows that choosing a source cleared it.
  core::update_app_config([](core::AppConfig& config) { config.last_folder = "/old"; });

  const json::Value chosen = std::get<json::Value>(call("set_library_source", json::Value(args)));
  EXPECT_TRUE(chosen.find("last_folder")->is_null());
  EXPECT_EQ(chosen.find("library_source")->find("path")->as_string(), music.string());

  const json::Value cleared = std::get<json::Value>(call("clear_library_source", json::Value()));
  EXPECT_TRUE(cleared.find("library_source")->is_null());
  EXPECT_TRUE(cleared.find("last_folder")->is_null());
  // The store is read as well, since the answer alone would not prove that the source was removed
  // there.
  EXPECT_FALSE(core::load_app_config().library_source.has_value());
}

TEST_F(ConfigCommands, MediaServersSignInReportTheirHealthAndAreRefusedWhenUnreachable) {
  // Declared before the first command, so that it is in place when the first sign-in is refused.
  const RecordedLog log;
  auto jellyfin = JellyfinFake::start();
  jellyfin->add_library("lib", "Music");
  const JellyfinFake::Account& account = jellyfin->account();
  // The base URL is sent with a slash at its end; the answer must give it without one.
  const json::Value login = json::parse(answer(
      "jellyfin_login", R"({"baseUrl":")" + jellyfin->base_url() + R"(/","username":")" +
                            account.username + R"(","password":")" + account.password + R"("})"));
  EXPECT_EQ(login.find("server_url")->as_string(), jellyfin->base_url());
  // Signing in gives the token itself, because the page has to send it back when it chooses the
  // source, as done below.
  EXPECT_EQ(login.find("access_token")->as_string(), account.token);
  EXPECT_EQ(json::to_text(*login.find("libraries")),
            R"([{"collection_type":"music","id":"lib","name":"Music"}])");
  EXPECT_EQ(answer("jellyfin_login", R"({"baseUrl":")" + jellyfin->base_url() +
                                         R"(","username":"x","password":"y"})"),
            "400 Jellyfin login: HTTP status 401 Unauthorized");

  // A source whose server refuses the token is refused and not stored.
  const std::string unreachable = R"({"source":{"kind":"jellyfin","base_url":")" +
                                  jellyfin->base_url() +
                                  R"(","user_id":"u1","username":"Ann","access_token":"old",)"
                                  R"("device_id":"0123456789abcdef01234567"}})";
  // The server does answer here; it is the token "old" that it refuses. Asking the server before
  // storing is what keeps such a source out of the configuration.
  EXPECT_EQ(answer("set_library_source", unreachable),
            "400 Jellyfin server info: HTTP status 401 Unauthorized");
  EXPECT_FALSE(core::load_app_config().library_source.has_value());

  // Uses the token and the device id from the sign-in, as a page would.
  const std::string reachable =
      R"({"source":{"kind":"jellyfin","base_url":")" + jellyfin->base_url() +
      R"(","user_id":"u1","username":"Ann","access_token":")" + account.token +
      R"(","device_id":")" + login.find("device_id")->as_string() + R"(","library_ids":["lib"]}})";
  const std::string stored = answer("set_library_source", reachable);
  EXPECT_NE(stored.find(R"("access_token":"[redacted]")"), std::string::npos) << stored;
  // The ping takes no arguments: it asks the server of the stored source.
  EXPECT_EQ(answer("jellyfin_ping", "null"),
            R"({"error":null,"reachable":true,"server_id":"srv-1","server_name":"Den",)"
            R"("version":"10.9.11"})");
  // Lets the scan started by the accepted source finish before the test goes on.
  core::wait_for_scans();

  auto navidrome = SubsonicFake::start();
  // A fragment that closes the URL's string and leaves the username's open, so whatever follows it
  // has to begin with a quote.
  const std::string user = R"(","username":")" + navidrome->account().username;
  // The answer carries no password: the page still holds what was typed.
  const std::string signed_in =
      answer("navidrome_login", R"({"baseUrl":")" + navidrome->base_url() + user +
                                    R"(","password":")" + navidrome->account().password + "\"}");
  // The delimiter x is needed because the name ends in (fake) followed by a quote, which would end
  // a plain raw string early.
  const std::string expected = R"x({"server_name":"navidrome 0.53.3 (fake)","server_url":")x" +
                               navidrome->base_url() +
                               R"(","server_version":"1.16.1","username":"ann b&c"})";
  EXPECT_EQ(signed_in, expected);
  // The stored source is a Jellyfin one, so there is no Navidrome server to ask. A ping reports
  // that as data with reachable false and not as an error.
  EXPECT_EQ(answer("navidrome_ping", "null"),
            R"({"error":"no navidrome source configured","reachable":false,"server_name":null,)"
            R"("version":null})");
  EXPECT_EQ(answer("set_library_source", R"({"source":{"kind":"navidrome","base_url":")" +
                                             navidrome->base_url() + user +
                                             R"(","password":"wrong-pw-7"}})"),
            "400 Navidrome ping: [40] Wrong username or password");
  // The refused Navidrome source must leave the earlier choice in place.
  EXPECT_EQ(core::load_app_config().library_source->kind(), core::LibrarySourceKind::Jellyfin);

  // Every failure shown is also in the log, without a secret.
  const std::vector<std::string> warnings = log.at(core::LogLevel::Warn);
  // The failed sign-in is logged where the core error becomes the command's answer, hence [api];
  // the health checks write under a prefix of their own.
  for (const std::string shown :
       {"[api] Jellyfin login: HTTP status 401 Unauthorized",
        "[jellyfin] health check failed: Jellyfin server info: HTTP status 401 Unauthorized",
        "[navidrome] health check failed: no navidrome source configured",
        "[navidrome] health check failed: Navidrome ping: [40] Wrong username or password"}) {
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), shown), warnings.end()) << shown << "\n"
                                                                                  << log.text();
  }
  // Searches the whole log and not just the warnings, for the refused password as well as for the
  // valid secrets.
  for (const std::string& secret : {account.password, account.token, std::string("wrong-pw-7"),
                                    navidrome->account().password}) {
    EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
  }
}

// A scan that fails tells the pages why, whether it fails before its thread starts (its folder
// is gone) or on it (a media server that now refuses the token, no songs cache); a scan that
// succeeds tells nothing.
TEST_F(ConfigCommands, AFailedScanIsAnnouncedWithItsReason) {
  // Waits first, since a scan may still be running when its command has answered. The list holds
  // all announcements so far, so the expected list below grows by one with each failure.
  const auto scan_errors = [&] {
    core::wait_for_scans();
    return host_->payloads("scan-error");
  };
  auto jellyfin = JellyfinFake::start();
  jellyfin->add_library("lib", "Music");
  const std::string token = jellyfin->account().token;
  const std::string source = R"({"source":{"kind":"jellyfin","base_url":")" + jellyfin->base_url() +
                             R"(","user_id":"u1","username":"Ann","access_token":")" + token +
                             R"(","device_id":"0123456789abcdef01234567","library_ids":["lib"]}})";
  ASSERT_FALSE(api::is_error(call("set_library_source", std::string_view(source))));
  // The token is still valid, so this first scan succeeds and the list stays empty.
  EXPECT_EQ(scan_errors(), std::vector<std::string>{});

  // The stored source stays as it is; the server alone changes its mind about the token.
  jellyfin->revoke_token();
  // The command answers null although the scan fails, because the reason goes out by the event.
  EXPECT_EQ(answer("trigger_scan", "null"), "null");
  // The payload is a JSON string, so the quotes are part of the expected text.
  std::vector<std::string> expected{R"("Jellyfin list items: HTTP status 401 Unauthorized")"};
  EXPECT_EQ(scan_errors(), expected);

  const std::filesystem::path missing = dir_.path() / "missing";
  // Written straight to the configuration, so that the failure comes from trigger_scan and not
  // from choosing the source.
  core::update_app_config([&](core::AppConfig& config) {
    config.library_source = core::LibrarySource::Folder{missing};
  });
  EXPECT_EQ(answer("trigger_scan", "null"), "null");
  expected.push_back("\"cannot read library folder " + missing.string() +
                     ": No such file or directory (os error 2)\"");
  EXPECT_EQ(scan_errors(), expected);

  const std::filesystem::path music = dir_.path() / "music";
  std::filesystem::create_directories(music);
  // A regular file where a directory is needed: nothing can be created below it, so the songs
  // cache fails although the library folder is good this time.
  std::ofstream(dir_.path() / "blocker") << "x";
  core::update_app_config([&](core::AppConfig& config) {
    config.library_source = core::LibrarySource::Folder{music};
    // The optional needs a value before its songs member can be set.
    config.cache_paths = core::CachePaths{};
    config.cache_paths->songs = dir_.path() / "blocker" / "songs";
  });
  EXPECT_EQ(answer("trigger_scan", "null"), "null");
  expected.emplace_back(R"x("could not create cache directory: Not a directory (os error 20)")x");
  EXPECT_EQ(scan_errors(), expected);
  // The reasons are shown to the pages, so the media server's token must not be in them.
  for (const std::string& error : scan_errors()) {
    EXPECT_EQ(error.find(token), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quill::test
