/*
 * Drives a running server over HTTP on the loopback address and compares each answer with what a
 * client must see: the token check, routing, commands, origin and size limits, the page fallback
 * and a port already in use. Requests go out through http_request. Most tests walk a table of rows
 * against one TestServer, whose recording dispatcher shows which commands got past the route.
 * Reading that record also empties it, so a later count covers only the calls made since. The test
 * for waiting commands starts its own server, because it needs a dispatcher that blocks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/remote_command.hpp"
#include "json/text_decoder.hpp"
#include "support/test_server.hpp"

namespace quill::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
// A token sent in this header brings no Set-Cookie in the answer, so tests that use it see only
// what the route itself does.
const Headers kWithToken = {{"x-quillborant-token", kToken}};
const std::string kCookie = "quillborant_remote=" + kToken;
// Compared as a whole string, so another attribute, or the same ones in another order, fails the
// tests.
const std::string kSetCookie = kCookie + "; Path=/; HttpOnly; SameSite=Lax";
// A value the server must not accept; wherever it alone decides, the rows below expect 401.
const std::string kOldToken = "ffffffffffffffffffffffffffffffff";

// The rows fix an order of places: the header first, then the query, then the cookie. A wrong
// header ends the matter, but a wrong `t` still falls through to the cookie: an old token in the
// query beside the right cookie gives 200, and the cookie is sent again.
TEST(AccessToken, WhereTheTokenMayStand) {
  TestServer server;
  struct Case {
    std::string target;
    Headers headers;
    unsigned status;
    std::string set_cookie;  // "<absent>" when none
  };
  const std::string t = "?t=" + kToken;
  // In the query only the exact lower-case name `t` counts, and its value is compared as written:
  // a token whose last character is replaced by a percent escape is refused. Where `t` stands
  // twice and the first value is wrong, the right second one does not help.
  const std::vector<Case> cases = {
      {"/q", {}, 401, "<absent>"},
      {"/q" + t, {}, 200, kSetCookie},
      {"/q", {{"Cookie", kCookie}}, 200, "<absent>"},
      {"/q", {{"Cookie", "other=1;   " + kCookie + "  "}}, 200, "<absent>"},
      {"/q", kWithToken, 200, "<absent>"},
      // The header decides alone, also against a right cookie or query.
      {"/q" + t, {{"x-quillborant-token", kOldToken}, {"Cookie", kCookie}}, 401, "<absent>"},
      // A fresh pairing link wins over the cookie of an older token and replaces it.
      {"/q" + t, {{"Cookie", "quillborant_remote=" + kOldToken}}, 200, kSetCookie},
      {"/q?t=" + kOldToken, {{"Cookie", kCookie}}, 200, kSetCookie},
      {"/q?t=" + kOldToken, {}, 401, "<absent>"},
      {"/q?t=" + kToken.substr(0, 31) + "%66", {}, 401, "<absent>"},
      {"/q?t=" + kOldToken + "&t=" + kToken, {}, 401, "<absent>"},
      {"/q?T=" + kToken, {}, 401, "<absent>"},
      {"/q?t&x=" + kToken, {}, 401, "<absent>"},
      {"/q?t=", {}, 401, "<absent>"},
      {"/", {}, 401, "<absent>"},
      {"/ws", {}, 401, "<absent>"},
      {"/api/cmd/load_songs", {}, 401, "<absent>"},
      // The icons need no token and never set the cookie.
      {"/favicon.ico", {}, 200, "<absent>"},
      {"/favicon.png" + t, {}, 200, "<absent>"},
      {"/apple-touch-icon.png", {}, 200, "<absent>"},
  };
  for (const auto& c : cases) {
    // Commands are posted, the method their route takes, so that the 401 is owed to the lacking
    // token and not to the method.
    const std::string method = c.target.starts_with("/api/cmd/") ? "POST" : "GET";
    const HttpAnswer a = http_request(server.port(), method, c.target, c.headers);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.header("set-cookie"), c.set_cookie) << c.target;
    // A refusal looks the same on the page, the websocket route and the command route: one fixed
    // body and no content type.
    if (c.status == 401) {
      EXPECT_EQ(a.body, "remote link is not valid");
      EXPECT_FALSE(a.has("content-type"));
    }
  }
  // One row names an allowed command without a token. Had the route run it before checking the
  // token, the call would be recorded here.
  EXPECT_TRUE(server.dispatcher().taken().empty());
}

// Each row carries the right token, so the status comes from routing alone. A known path with a
// wrong method lists the methods it takes in Allow, while a path such as `/api/cmd/` gets a 405
// that lists none. The GET on `/ws` is a plain request without upgrade headers and therefore a
// 400.
TEST(Routes, RedirectsAndMethods) {
  TestServer server;
  struct Case {
    std::string method, target;
    unsigned status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/", 303, "<absent>"},
      {"HEAD", "/", 303, "<absent>"},
      {"POST", "/", 405, "GET,HEAD"},
      {"GET", "/api/cmd/load_songs", 405, "POST"},
      {"DELETE", "/api/asset", 405, "GET,HEAD"},
      {"POST", "/api/cmd/", 405, "<absent>"},
      {"POST", "/api/cmd/load_songs/extra", 405, "<absent>"},
      {"POST", "/api/backgrounds/upload", 405, "<absent>"},
      {"GET", "/ws", 400, "<absent>"},
  };
  for (const auto& c : cases) {
    const HttpAnswer a = http_request(server.port(), c.method, c.target, kWithToken);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.header("allow"), c.allow) << c.method << " " << c.target;
    if (c.status == 405) {
      EXPECT_EQ(a.body, "");
    }
  }
  // The redirect target drops the query, so the token is gone from the next address. The cookie
  // must come with the redirect itself, or the request for `/q` would arrive without a token.
  const HttpAnswer redirect = http_request(server.port(), "GET", "/?t=" + kToken);
  EXPECT_EQ(redirect.header("location"), "/q");
  EXPECT_EQ(redirect.header("set-cookie"), kSetCookie);
}

// Sends each allowed name once. The dispatcher returns the payload it is given, so the body `{"n":
// [1, 2]}` coming back as `{"n":[1,2]}` shows that it was parsed on the way in and written anew on
// the way out.
TEST(Commands, EveryAllowedCommandReachesTheDispatcher) {
  TestServer server;
  for (const auto name : server::kRemoteCommands) {
    const HttpAnswer a =
        http_request(server.port(), "POST", "/api/cmd/" + std::string(name),
                     {{"x-quillborant-token", kToken}, {"Content-Type", "application/json"}},
                     R"({"n": [1, 2]})");
    EXPECT_EQ(a.status, 200u) << name;
    EXPECT_EQ(a.header("content-type"), "application/json");
    EXPECT_EQ(a.body, R"({"n":[1,2]})") << name;
  }
  const auto calls = server.dispatcher().taken();
  // Must hold before the loop, which uses one index for both lists. The requests were sent one
  // after another, so the record has the order of the allowed names.
  ASSERT_EQ(calls.size(), server::kRemoteCommands.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, server::kRemoteCommands[i]);
  }
}

// The list of allowed names is matched exactly: `LOAD_SONGS` is refused although `load_songs`
// passes. A made-up name gets the same 403 and the same text as the others, so the answer does not
// tell whether a command exists.
TEST(Commands, RefusedNamesNeverReachTheDispatcher) {
  TestServer server;
  for (const std::string name :
       {"save_config", "set_playback_status", "set_playback_progress", "set_playback_options",
        "save_playback_session", "set_library_source", "clear_all", "plex_begin_pin",
        "fetch_pixabay_videos", "LOAD_SONGS", "no_such_command"}) {
    const HttpAnswer a =
        http_request(server.port(), "POST", "/api/cmd/" + name,
                     {{"x-quillborant-token", kToken}, {"Content-Type", "application/json"}},
                     R"({"config":{}})");
    EXPECT_EQ(a.status, 403u) << name;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, "command is not available to remote clients");
  }
  EXPECT_TRUE(server.dispatcher().taken().empty());
}

// Where no answer is set, the dispatcher returns its payload, so the body of the answer shows what
// the route made of the request body. `null` means that the command ran without arguments, not
// that it was refused.
TEST(Commands, PayloadsErrorsAndNames) {
  TestServer server;
  auto& d = server.dispatcher();
  // 1000 is no HTTP status, so the route must answer 500 and still pass the message on. The 400
  // set on the next line is one and goes through unchanged.
  d.answers["load_playback_queue"] = server::CommandError{"queue lock failed", 1000};
  d.answers["load_songs"] = server::CommandError{"invalid args: missing field `params`", 400};
  // Adds the token but no content type, so each call decides for itself whether its body counts as
  // JSON.
  auto post = [&](const std::string& name, const Headers& extra, const std::string& body) {
    Headers h = {{"x-quillborant-token", kToken}};
    h.insert(h.end(), extra.begin(), extra.end());
    return http_request(server.port(), "POST", "/api/cmd/" + name, h, body);
  };
  // A JSON body only with a JSON content type, else null.
  EXPECT_EQ(post("load_playback_status", {}, "").body, "null");
  EXPECT_EQ(post("request_queue_playback", {{"Content-Type", "text/plain"}}, "{}").body, "null");
  // A media type with the `+json` suffix counts as JSON, and the charset parameter after it does
  // not disturb that.
  EXPECT_EQ(post("request_queue_playback",
                 {{"Content-Type", "application/vnd.x+json; charset=utf-8"}}, "[1]")
                .body,
            "[1]");
  // Broken JSON is no error to the client: the command still runs, with a null payload.
  EXPECT_EQ(post("request_queue_playback", {{"Content-Type", "application/json"}}, "{").body,
            "null");
  // Errors keep their status when it is a status; the message is the body.
  const HttpAnswer songs = post("load_songs", {{"Content-Type", "text/plain"}}, "{}");
  EXPECT_EQ(songs.status, 400u);
  EXPECT_EQ(songs.body, "invalid args: missing field `params`");
  const HttpAnswer queue = post("load_playback_queue", {}, "");
  EXPECT_EQ(queue.status, 500u);
  EXPECT_EQ(queue.body, "queue lock failed");
  EXPECT_EQ(queue.header("content-type"), "text/plain; charset=utf-8");
  // Percent-decoded names.
  EXPECT_EQ(post("load%5Fprofiles", {}, "").status, 200u);
  // The byte FF never occurs in UTF-8, so the decoded name is no valid text. The request ends with
  // 400 before the dispatcher is asked.
  const HttpAnswer bad = post("load%FFsongs", {}, "");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_TRUE(bad.body.starts_with("Invalid URL: ")) << bad.body;
  EXPECT_NE(bad.body.find("`name`"), std::string::npos);

  const auto calls = d.taken();
  // Four posts for the payload rules, two for the errors and one with the encoded name make seven.
  // The post with the bad name must not be among them.
  ASSERT_EQ(calls.size(), 7u);
  // The dispatcher sees the decoded name, `load%5Fprofiles` as `load_profiles`, so the allowed
  // list is matched after decoding.
  EXPECT_EQ(calls[6].name, "load_profiles");
}

TEST(Commands, CrossOriginPostsAndOversizedBodiesAreRefused) {
  TestServer server;
  auto post = [&](const Headers& extra, const std::string& body = "{}") {
    Headers h = {{"x-quillborant-token", kToken}, {"Content-Type", "application/json"}};
    h.insert(h.end(), extra.begin(), extra.end());
    return http_request(server.port(), "POST", "/api/cmd/clear_playback_queue", h, body);
  };
  // The server's own origin is the scheme and the host with which the client reached it.
  EXPECT_EQ(post({{"Origin", "http://" + server.host()}}).status, 200u);
  const HttpAnswer evil = post({{"Origin", "http://evil.example"}});
  EXPECT_EQ(evil.status, 403u);
  EXPECT_EQ(evil.body, "cross-origin requests are not allowed");
  // Browsers send the word `null` for an origin they will not name, such as a sandboxed frame. It
  // must not pass for a lacking header, which is accepted further down.
  EXPECT_EQ(post({{"Origin", "null"}}).status, 403u);
  // Two Origin headers, the own one first or last, name no one origin.
  const std::string own = "http://" + server.host();
  EXPECT_EQ(post({{"Origin", own}, {"Origin", "http://evil.example"}}).status, 403u);
  EXPECT_EQ(post({{"Origin", "http://evil.example"}, {"Origin", own}}).status, 403u);
  // Even two equal values are refused: the count of headers decides, not only what they say.
  EXPECT_EQ(post({{"Origin", own}, {"Origin", own}}).status, 403u);
  // Of the six posts so far only the one with the single own origin may have run. Taking the
  // record here also sets the count back to zero for the size checks below.
  EXPECT_EQ(server.dispatcher().taken().size(), 1u);

  // The cap is 2 MiB, 2,097,152 bytes: 2,097,150 letters and the two quotes. The whole is one JSON
  // string, so a body exactly at the cap is also valid input.
  const std::string at_cap = "\"" + std::string(2 * 1024 * 1024 - 2, 'a') + "\"";
  EXPECT_EQ(post({}, at_cap).status, 200u);
  // A space after the value is still valid JSON, so this body of 2,097,153 bytes can be refused
  // only for its size.
  const HttpAnswer over = post({}, at_cap + " ");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.reason, "Content Too Large");
  EXPECT_EQ(server.dispatcher().taken().size(), 1u);
}

// A command that waits (on the disk, a lock, the network) must not hold an I/O thread: while
// more commands wait than the server has I/O threads, pages are still answered.
TEST(Commands, WaitingCommandsHoldNoIoThread) {
  // The dispatcher refers to the mutex, the counter and the condition variable. They are declared
  // before the server and so are destroyed after it.
  std::promise<void> release;
  // Shared, because several commands wait on the one release; a plain future can be waited out by
  // a single owner.
  std::shared_future<void> gate = release.get_future().share();
  std::mutex mutex;
  std::condition_variable entered_changed;
  unsigned entered = 0;
  server::EventBus bus = server::EventBus::create();
  server::CommandDispatcher dispatch = [&, gate](std::string_view, json::Value payload) {
    {
      // The lock ends with this inner block, before the wait at the gate. If it were held there,
      // the first command would keep the others from counting themselves, and the test would never
      // see enough of them.
      const std::lock_guard lock(mutex);
      ++entered;
    }
    entered_changed.notify_all();
    gate.wait();
    return server::CommandOutcome(std::move(payload));
  };
  server::RemoteServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  auto started = server::RemoteControlServer::start(
      server::new_remote_server_state(dispatch, bus, kToken), options);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<server::RemoteControlServer>>(started));
  const std::uint16_t port = std::get<0>(started)->port();

  std::vector<std::future<HttpAnswer>> commands;
  // One more than there are I/O threads. If each command held a thread, none would be left for the
  // page.
  for (unsigned i = 0; i < options.threads + 1; ++i) {
    commands.push_back(std::async(std::launch::async, [&] {
      return http_request(port, "POST", "/api/cmd/load_profiles", kWithToken, "{}");
    }));
  }
  {
    // As many commands wait as the server has I/O threads.
    std::unique_lock lock(mutex);
    // The page may be asked for only once this many commands are known to be waiting. Sent
    // earlier, it could be answered while a thread was still free, and the test would prove
    // nothing.
    entered_changed.wait(lock, [&] { return entered >= options.threads; });
  }
  auto page =
      std::async(std::launch::async, [&] { return http_request(port, "GET", "/q", kWithToken); });
  // The bound only matters when the server hangs; a sound server answers at once.
  const bool answered = page.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Must come before the assertion, which may leave the test. The futures from std::async wait for
  // their threads when destroyed, and the command requests end only after the gate opens.
  release.set_value();
  ASSERT_TRUE(answered) << "the server stopped answering";
  EXPECT_EQ(page.get().status, 200u);
  for (auto& command : commands) EXPECT_EQ(command.get().status, 200u);
}

// A path that only resembles a route, such as `/ws/` or `/api/asset/` with the slash at the end,
// is a page path too and gets the index. The page names no cache time.
TEST(FrontendFiles, FallbackAnswersIndexForEveryUnknownPath) {
  TestServer server;
  for (const std::string target : {"/q", "/q/", "/settings", "/api/bootstrap", "/index.html",
                                   "/api/asset/", "/ws/", "/INDEX.HTML", "/%69ndex.html"}) {
    const HttpAnswer a = http_request(server.port(), "GET", target, kWithToken);
    EXPECT_EQ(a.status, 200u) << target;
    EXPECT_EQ(a.header("content-type"), "text/html") << target;
    EXPECT_FALSE(a.has("cache-control")) << target;
    EXPECT_NE(a.body.find("<html"), std::string::npos) << target;
  }
  const HttpAnswer head = http_request(server.port(), "HEAD", "/q", kWithToken);
  EXPECT_EQ(head.status, 200u);
  // HEAD sends no body but must tell the length of the page; a length taken from the empty body
  // would be 0.
  EXPECT_NE(head.header("content-length"), "0");
  EXPECT_EQ(head.body, "");
}

// start reports failure as a string in its result and does not throw, so the caller can go on.
// Both servers share one state, and the failed start must leave the first one answering.
TEST(ServerStart, ATakenPortIsReportedAndTheCallerRunsOn) {
  CapturedLog log;
  TestServer first;
  server::RemoteServerOptions options;
  options.address = "127.0.0.1";
  options.port = first.port();
  auto second = server::RemoteControlServer::start(first.state(), options);
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  // The text after the colon is the system's own message for an address in use.
  EXPECT_EQ(std::get<std::string>(second),
            "cannot listen on port " + std::to_string(first.port()) + ": Address already in use");
  EXPECT_TRUE(log.contains("failed to start remote control error=cannot listen on port"));
  EXPECT_EQ(http_request(first.port(), "GET", "/q", kWithToken).status, 200u);
}

}  // namespace
}  // namespace quill::test
