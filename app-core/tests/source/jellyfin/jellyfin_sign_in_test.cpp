/*
 * Exercises signing in to a Jellyfin server and asking afterwards whether it is still reachable. A
 * sign-in authenticates first, then reads the server name and the libraries; a failure in the
 * first step throws, while later failures leave gaps in the result. The address, user id, token
 * and device id from that result make up the configuration the health check works with. The ping
 * reads the configured source from the library and reports the same kind of health record.
 */
#include "source/jellyfin/jellyfin_sign_in.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../remote_library.hpp"
#include "json/writer.hpp"
#include "support/error_of.hpp"
#include "support/jellyfin_fake.hpp"
#include "support/recorded_log.hpp"

namespace quill::core {
namespace {

using test::error_of;
using test::JellyfinFake;

// Pairs a fake server with a test library that holds the configured source. The fake is new for
// each test, so request counts start at zero.
class JellyfinSignInTest : public ::testing::Test {
 protected:
  // The libraries cover the clean-up rules: a name with blanks around it, a blank name without a
  // type, one without an id, and an ordinary one.
  void SetUp() override {
    fake_ = JellyfinFake::start();
    fake_->add_library("lib-1", "  Music  ", "music");
    fake_->add_library("lib-2", " ", "");
    fake_->add_library("", "No id");
    fake_->add_library("lib-3", "Films", "movies");
  }
  // Signs in with the fake's user name, so a test varies just the address and the password.
  JellyfinLoginResult login(const std::string& base, const std::string& password) {
    return jellyfin_login(base, fake_->account().username, password, std::nullopt,
                          test::quick_network());
  }
  test::RemoteLibrary library_;
  std::unique_ptr<JellyfinFake> fake_;
};

TEST_F(JellyfinSignInTest, SignsInReadsTheNameAndListsEveryLibrary) {
  // The trailing slashes must be gone from the result, because its address is what later requests
  // are built on.
  const JellyfinLoginResult result = login(fake_->base_url() + "///", fake_->account().password);
  EXPECT_EQ(result.server_url, fake_->base_url());
  EXPECT_EQ(result.server_name, "Den");
  EXPECT_EQ(result.user_id, "u1");
  EXPECT_EQ(result.username, "Ann");
  EXPECT_EQ(result.access_token, fake_->account().token);
  EXPECT_EQ(result.device_id.size(), 24u);
  EXPECT_EQ(result.device_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Names are trimmed and a blank one becomes "Library". An empty type turns into none, and the
  // entry without an id is left out because nothing could refer to it.
  EXPECT_EQ(result.libraries, (std::vector<JellyfinLibrary>{{"lib-1", "Music", "music"},
                                                            {"lib-2", "Library", std::nullopt},
                                                            {"lib-3", "Films", "movies"}}));
  EXPECT_EQ(result.libraries_error, std::nullopt);
  EXPECT_EQ(fake_->requests().front().path(), "/Users/AuthenticateByName");
  EXPECT_TRUE(fake_->violations().empty());

  // Every sign-in is a new device.
  EXPECT_NE(login(fake_->base_url(), fake_->account().password).device_id, result.device_id);

  // The answer carries every member, sorted, and no password.
  const std::string text = json::to_text(jellyfin_login_result_to_value(result));
  // The text comparison relies on sorted members: access_token comes first and device_id second.
  EXPECT_TRUE(text.starts_with("{\"access_token\":\"tok-2f9a61c0\",\"device_id\":\"")) << text;
  EXPECT_NE(text.find("\"libraries_error\":null,\"server_name\":\"Den\",\"server_url\":"),
            std::string::npos);
  EXPECT_EQ(text.find(fake_->account().password), std::string::npos);
}

TEST_F(JellyfinSignInTest, ARefusalEndsTheSignInAndTheRestDoesNot) {
  EXPECT_EQ(error_of([&] { login(fake_->base_url(), "wrong"); }),
            "Jellyfin login: HTTP status 401 Unauthorized");
  // After the refusal neither the server name nor the libraries are asked for.
  EXPECT_EQ(fake_->requests().size(), 1u);

  // Both follow-up steps are broken at once. The missing name ends up as none, while the library
  // failure is also kept as text in the result.
  fake_->faults().status_for["/System/Info/Public"] = 500;
  fake_->set_views_json(R"({"Items":null})");
  const test::RecordedLog log;
  const JellyfinLoginResult result = login(fake_->base_url(), fake_->account().password);
  EXPECT_EQ(result.server_name, std::nullopt);
  EXPECT_TRUE(result.libraries.empty());
  // The screen says so instead of offering the whole server.
  EXPECT_EQ(result.libraries_error,
            "Jellyfin list libraries: invalid type: null, expected a sequence at line 1 column 13");
  // The whole list of warnings is compared, so the failed server name must not add a warning of
  // its own.
  EXPECT_EQ(
      log.at(LogLevel::Warn),
      std::vector<std::string>{"[jellyfin] failed to list libraries: " + *result.libraries_error});
}

// A token without a user id is not enough, as the id is part of later paths such as
// /Users/u1/Items. An absent user and an empty id give the same error, and nothing more is
// requested.
TEST(JellyfinSignIn, MissingUsersAreRefused) {
  for (const char* answer : {R"({"AccessToken":"t"})", R"({"AccessToken":"t","User":{"Id":""}})"}) {
    auto server = test::FakeHttpServer::start(
        [&](const test::FakeRequest&) { return test::FakeReply{.body = answer}; });
    EXPECT_EQ(error_of([&] {
                jellyfin_login(server->base_url(), "a", "b", std::nullopt, test::quick_network());
              }),
              "Jellyfin login: missing user.Id");
    EXPECT_EQ(server->requests().size(), 1u);
  }
}

TEST_F(JellyfinSignInTest, HealthAsksWithTheTokenSoARevokedOneIsOffline) {
  const JellyfinLoginResult signed_in = login(fake_->base_url(), fake_->account().password);
  // The added slash shows that the health check copes with an address that was not trimmed
  // beforehand.
  JellyfinSourceConfig config{signed_in.server_url + "/",
                              signed_in.user_id,
                              signed_in.access_token,
                              signed_in.device_id,
                              {}};
  EXPECT_EQ(jellyfin_health_check(config, test::quick_network()),
            (JellyfinHealth{true, "Den", "10.9.11", "srv-1", std::nullopt}));

  // A server that does not tell its version still gives a health record, with the version as none.
  fake_->set_server("Den", std::nullopt, "srv-1");
  EXPECT_EQ(jellyfin_health_check(config, test::quick_network()).version, std::nullopt);

  // A failed check is returned as a record with an error text and is not thrown. The empty and the
  // revoked token must both produce exactly this one.
  const JellyfinHealth offline{false, std::nullopt, std::nullopt, std::nullopt,
                               "Jellyfin server info: HTTP status 401 Unauthorized"};
  config.access_token = "";
  EXPECT_EQ(jellyfin_health_check(config, test::quick_network()), offline);
  config.access_token = signed_in.access_token;
  fake_->revoke_token();
  EXPECT_EQ(jellyfin_health_check(config, test::quick_network()), offline);
  EXPECT_EQ(json::to_text(jellyfin_health_to_value(offline)),
            R"({"error":"Jellyfin server info: HTTP status 401 Unauthorized","reachable":false,)"
            R"("server_id":null,"server_name":null,"version":null})");
}

TEST_F(JellyfinSignInTest, PingChecksOnlyAConfiguredJellyfinSource) {
  // The same answer is expected with nothing configured and with a source of another kind.
  const JellyfinHealth none{false, std::nullopt, std::nullopt, std::nullopt,
                            "no jellyfin source configured"};
  EXPECT_EQ(jellyfin_ping(test::quick_network()), none);
  library_.configure(LibrarySource::Navidrome{fake_->base_url(), "a", "b"});
  EXPECT_EQ(jellyfin_ping(test::quick_network()), none);
  // Has to come before the sign-in below, which makes requests itself. It shows that the Navidrome
  // address was not contacted.
  EXPECT_TRUE(fake_->requests().empty());

  const JellyfinLoginResult signed_in = login(fake_->base_url(), fake_->account().password);
  library_.configure(LibrarySource::Jellyfin{signed_in.server_url,
                                             signed_in.user_id,
                                             "Ann",
                                             signed_in.access_token,
                                             signed_in.device_id,
                                             {}});
  EXPECT_TRUE(jellyfin_ping(test::quick_network()).reachable);
}

// A blank after the slash protects it, and leading blanks stay. An address of nothing but slashes
// becomes empty.
TEST(JellyfinSignIn, TrimsOnlyTrailingSlashes) {
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes("http://h/ "), "http://h/ ");
  EXPECT_EQ(trim_trailing_slashes(" http://h//"), " http://h");
}

}  // namespace
}  // namespace quill::core
