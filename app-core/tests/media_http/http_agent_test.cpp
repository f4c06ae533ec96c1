/*
 * Runs the HTTP client against fake servers and checks what it sends, what it refuses and which
 * errors it raises. A typical test starts a server whose handler picks a reply from the request
 * path, builds an HttpAgent from quick() or patient() options, sends a request, then reads the
 * response or inspects the requests the server recorded. send() deals with the head of the answer,
 * so body failures appear later, while reading. The closing tests cover saving a body to disk and
 * the URL text helpers. Many error texts are compared word for word, so a reworded message in the
 * client breaks them.
 */
#include "media_http/http_agent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "support/fake_http_server.hpp"
#include "support/percent_cases.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::FakeHttpServer;
using test::FakeReply;
using test::FakeRequest;

// Short time-outs, so that the time-out tests take a fraction of a second.
HttpAgentOptions quick(bool trust_test_ca = true) {
  HttpAgentOptions options;
  // head limits the wait for the answer to start, stall a silence between bytes, and body the time
  // for a whole body. body is longer than stall so that a silent server reaches the stall limit
  // first.
  options.timeouts = {.connect = 2000ms, .head = 200ms, .stall = 200ms, .body = 300ms};
  // Without this file the agent has no reason to accept the certificate of the TLS fake server.
  if (trust_test_ca) options.ca_file = test::test_ca().ca_certificate;
  return options;
}

// For a test of something else than the time-outs: a busy machine may take longer than the short
// limits to shake hands, to start sending, or to send ten megabytes.
HttpAgentOptions patient(bool trust_test_ca = true) {
  HttpAgentOptions options = quick(trust_test_ca);
  // The connect limit stays at the 2 seconds set by quick().
  options.timeouts.head = 10s;
  options.timeouts.stall = 10s;
  options.timeouts.body = 10s;
  return options;
}

HttpAgentRequest get(std::string url, std::vector<HttpAgentHeader> headers = {}) {
  return HttpAgentRequest{.url = std::move(url), .headers = std::move(headers)};
}

// nullopt reads without a size cap. An error from sending and one from reading both reach the
// caller, so error_of can wrap either.
std::string body_of(const HttpAgent& agent, HttpAgentRequest request) {
  return agent.send(std::move(request)).read_all(std::nullopt);
}

TEST(HttpAgent, SpeaksTlsWithTheTrustedCaAndRefusesAnUnknownOne) {
  auto server = FakeHttpServer::start(
      [](const FakeRequest& request) {
        // Echoing the header shows that it arrived; "?" would mean it was lost.
        return FakeReply{.body = "hello " + request.header("X-Name").value_or("?"),
                         .headers = {{"Content-Type", "text/plain"}}};
      },
      FakeHttpServer::Transport::Tls);
  const HttpAgent agent(patient());
  HttpAgentResponse response = agent.send(get(server->base_url() + "/x", {{"X-Name", "ann"}}));
  EXPECT_EQ(response.status(), 200);
  // The lower-case name finds "Content-Type": header lookup ignores case.
  EXPECT_EQ(response.text_header("content-type"), "text/plain");
  EXPECT_EQ(response.read_all(std::nullopt), "hello ann");

  // The system's authorities do not know the test CA: verification stays on.
  const HttpAgent untrusting(patient(false));
  const std::string error = error_of([&] { untrusting.send(get(server->base_url() + "/x")); });
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST(HttpAgent, StatusesFromFourHundredFailWithoutReadingTheBody) {
  auto server = FakeHttpServer::start([](const FakeRequest& request) {
    const std::string path = request.path();
    // "/gone" gives 599, a four-character path such as "/404" gives its number, and anything else,
    // such as "/a", gives 401. A new four-character path must be digits after the slash, or
    // std::stoi throws in the handler.
    const int status = path == "/gone" ? 599 : path.size() == 4 ? std::stoi(path.substr(1)) : 401;
    return FakeReply{.status = status, .body = "secret body"};
  });
  const HttpAgent agent(patient());
  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url() + "/a")); }),
            "HTTP status 401 Unauthorized");
  // 599 has no standard reason phrase, so the message ends with the number.
  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url() + "/gone")); }), "HTTP status 599");

  // A refused credential and a thing the server does not have are told apart from the rest.
  EXPECT_THROW(agent.send(get(server->base_url() + "/a")), RefusedCredential);
  for (const char* path : {"/404", "/410"}) {
    EXPECT_THROW(agent.send(get(server->base_url() + path)), NotFoundAnswer) << path;
  }
  // 403 is deliberately in this list: it must not count as a refused credential, which is 401
  // here. Handlers are tried in order, so the two specific types have to stand before CoreError.
  for (const char* path : {"/400", "/403", "/500"}) {
    try {
      agent.send(get(server->base_url() + path));
      ADD_FAILURE() << path;
    } catch (const NotFoundAnswer&) {
      ADD_FAILURE() << path;
    } catch (const RefusedCredential&) {
      ADD_FAILURE() << path;
    } catch (const CoreError&) {
    }
  }
}

TEST(HttpAgent, TimeOutsEndAStalledHeadAStalledBodyAndATricklingBody) {
  auto server = FakeHttpServer::start([](const FakeRequest& request) {
    const std::string path = request.path();
    if (path == "/head") return FakeReply{.stall_head = true};
    // Ten of the 1000 bytes are sent before the server falls silent.
    if (path == "/body") return FakeReply{.body = std::string(1000, 'x'), .stall_after = 10};
    // The 20 ms gaps stay far below the 200 ms stall limit, so only the 300 ms body limit can end
    // this answer.
    return FakeReply{.body = std::string(100, 'y'), .trickle = 20ms};
  });
  const HttpAgent agent(quick());
  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url() + "/head")); }),
            "the server did not answer within 200 ms");

  // Without a head limit the stall limit ends the wait.
  HttpAgentOptions no_head = quick();
  // With no head limit set, a different message shows which limit fired.
  no_head.timeouts.head.reset();
  EXPECT_EQ(error_of([&] { HttpAgent(no_head).send(get(server->base_url() + "/head")); }),
            "the server sent nothing for 200 ms");

  // The head arrives in time, so send() succeeds and the time-out appears in read().
  HttpAgentResponse stalled = agent.send(get(server->base_url() + "/body"));
  std::byte buffer[4096];
  std::size_t received = 0;
  const std::string error = error_of([&] {
    // The loop is left only through the exception. The count grows after each successful read, so
    // it still holds what arrived before the failure.
    for (;;) received += stalled.read(buffer);
  });
  EXPECT_EQ(error, "the server sent nothing for 200 ms");
  // Bytes received before the stall are handed over, not discarded with the error.
  EXPECT_EQ(received, 10u);

  // Bytes keep coming, but the whole body takes longer than its limit.
  EXPECT_EQ(error_of([&] { body_of(agent, get(server->base_url() + "/trickle")); }),
            "the answer took longer than 300 ms");
}

TEST(HttpAgent, AReaderThatPausesIsNotTimedOutByTheStallLimit) {
  // Far more than the 1000-byte buffer, so most of the body is still unread at the pause.
  const std::string big(3 * 1024 * 1024, 'z');
  auto server = FakeHttpServer::start([&](const FakeRequest&) { return FakeReply{.body = big}; });
  HttpAgentOptions options = quick();
  options.timeouts.head = 10s;  // only the stall limit is under test
  const HttpAgent agent(options);
  HttpAgentResponse response = agent.send(get(server->base_url() + "/video"));
  std::byte buffer[1000];
  std::size_t total = response.read(buffer);
  // The pause also exceeds the 300 ms body limit from quick(), which must not end a body read
  // piece by piece with read().
  std::this_thread::sleep_for(500ms);  // a player paused for longer than the stall limit
  // A read of 0 bytes marks the end of the body.
  for (std::size_t got; (got = response.read(buffer)) != 0;) total += got;
  EXPECT_EQ(total, big.size());
}

// The cap is inclusive. The body has 10485761 bytes: a limit of 10485760 refuses it, and a limit
// one higher returns it whole.
TEST(HttpAgent, CapsAWholeBody) {
  auto server = FakeHttpServer::start(
      [](const FakeRequest&) { return FakeReply{.body = std::string(kJsonBodyLimit + 1, ' ')}; });
  const HttpAgent agent(patient());
  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url())).read_all(kJsonBodyLimit); }),
            "the answer is larger than 10485760 bytes");
  EXPECT_EQ(agent.send(get(server->base_url())).read_all(kJsonBodyLimit + 1).size(),
            kJsonBodyLimit + 1);
}

TEST(HttpAgent, RedirectsCarryCredentialsOnlyWithinTheFirstOrigin) {
  // Two running servers cannot share an address and port, so a redirect to this one leaves the
  // first origin.
  auto other = FakeHttpServer::start([](const FakeRequest&) { return FakeReply{.body = "other"}; });
  auto tls = FakeHttpServer::start(
      [&](const FakeRequest& request) {
        if (request.path() == "/down") {
          return FakeReply{.status = 302, .headers = {{"Location", other->base_url() + "/d"}}};
        }
        return FakeReply{.body = "tls"};
      },
      FakeHttpServer::Transport::Tls);
  auto server = FakeHttpServer::start([&](const FakeRequest& request) {
    const std::string path = request.path();
    // A relative Location is resolved against the address of the request that was redirected.
    if (path == "/same") return FakeReply{.status = 301, .headers = {{"Location", "/landing"}}};
    if (path == "/away") {
      return FakeReply{.status = 307, .headers = {{"Location", other->base_url() + "/a"}}};
    }
    if (path == "/ftp") return FakeReply{.status = 302, .headers = {{"Location", "ftp://x/y"}}};
    // Redirects to itself without end, so only the limit of 10 stops it.
    if (path.starts_with("/loop")) {
      return FakeReply{.status = 302, .headers = {{"Location", "/loop"}}};
    }
    return FakeReply{.body = "landed"};
  });
  const HttpAgent agent(patient());
  // The third value marks X-Token as a credential. Accept is unmarked and may follow a redirect
  // anywhere.
  const std::vector<HttpAgentHeader> headers = {{"X-Token", "t0ken", true}, {"Accept", "x/y"}};
  const auto token_of = [](const FakeRequest& request) { return request.header("X-Token"); };

  EXPECT_EQ(body_of(agent, get(server->base_url() + "/same", headers)), "landed");
  // The last recorded request is the one for /landing, so the token was sent again after the
  // redirect.
  EXPECT_EQ(token_of(server->requests().back()), "t0ken");

  EXPECT_EQ(body_of(agent, get(server->base_url() + "/away", headers)), "other");
  // The redirect is followed and the body read, but the token is left out while Accept still goes
  // along.
  EXPECT_EQ(token_of(other->requests().back()), std::nullopt);
  EXPECT_EQ(other->requests().back().header("Accept"), "x/y");

  // https to http, even to a server the token may reach over http.
  EXPECT_EQ(body_of(agent, get(tls->base_url() + "/down", headers)), "other");
  // The first request did carry the token to the TLS server, so its absence below is the
  // redirect's doing.
  EXPECT_EQ(token_of(tls->requests().back()), "t0ken");
  EXPECT_EQ(token_of(other->requests().back()), std::nullopt);

  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url() + "/ftp")); }),
            "redirected to an address that is not http or https");
  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url() + "/loop")); }),
            "more than 10 redirects");
}

// With this option a redirect to another origin is an error, where the default follows it without
// the credential.
TEST(HttpAgent, SameOriginRedirectsOnlyRefuseEveryOtherOrigin) {
  auto other = FakeHttpServer::start([](const FakeRequest&) { return FakeReply{.body = "other"}; });
  // Goes from https to http, which changes the scheme as well as the port.
  auto tls = FakeHttpServer::start(
      [&](const FakeRequest&) {
        return FakeReply{.status = 302, .headers = {{"Location", other->base_url() + "/d"}}};
      },
      FakeHttpServer::Transport::Tls);
  auto server = FakeHttpServer::start([&](const FakeRequest& request) {
    if (request.path() == "/same")
      return FakeReply{.status = 302, .headers = {{"Location", "/in"}}};
    if (request.path() == "/port") {
      return FakeReply{.status = 302, .headers = {{"Location", other->base_url() + "/p"}}};
    }
    return FakeReply{.body = "in"};
  });
  HttpAgentOptions options = patient();
  options.same_origin_redirects_only = true;
  const HttpAgent agent(options);
  // A redirect inside the origin still works with the option set.
  EXPECT_EQ(body_of(agent, get(server->base_url() + "/same")), "in");
  EXPECT_EQ(error_of([&] { agent.send(get(server->base_url() + "/port")); }),
            "redirected to another server");
  EXPECT_EQ(error_of([&] { agent.send(get(tls->base_url() + "/down")); }),
            "redirected to another server");
  // Both refusals came before any request was sent to the target.
  EXPECT_TRUE(other->requests().empty());
}

TEST(HttpAgent, PlainHttpGoesOnlyToLocalAddressesUnlessAllowed) {
  auto server = FakeHttpServer::start([](const FakeRequest&) { return FakeReply{.body = "ok"}; });
  HttpAgentOptions remote = patient();
  // Declares every address remote, so the local fake server can stand for a public one.
  remote.is_local_address = [](std::string_view) noexcept { return false; };
  EXPECT_EQ(error_of([&] { HttpAgent(remote).send(get(server->base_url() + "/x")); }),
            "plain http is only used toward a server on this computer or the local network; use "
            "https");
  // The scheme is read as the URL parser reads it, whatever its case or the white space around.
  const std::string rest = server->base_url().substr(std::string_view("http").size());
  for (const char* scheme : {"Http", "HTTP", "hTTp", " \thttp"}) {
    EXPECT_EQ(error_of([&] { HttpAgent(remote).send(get(std::string(scheme) + rest + "/x")); }),
              "plain http is only used toward a server on this computer or the local network; use "
              "https")
        << scheme;
  }
  // All five refused attempts stopped before sending. This check must stay above the allowed
  // requests below, which do reach the server.
  EXPECT_TRUE(server->requests().empty());

  // Anywhere lifts the restriction even though the address still counts as remote.
  remote.plain_http = PlainHttp::Anywhere;
  EXPECT_EQ(body_of(HttpAgent(remote), get(server->base_url() + "/x")), "ok");
  // Default settings, by contrast, accept this server because its address is local.
  EXPECT_EQ(body_of(HttpAgent(patient()), get(server->base_url() + "/x")), "ok");
}

// The proxy a desktop session exports (all the usual variables, as a forward proxy on a local
// address). Plain http never goes through it: the address judged is the server's own, so a
// public one is refused before anything is sent (the proxy gets no connection) and a local
// server is reached directly. https may take it: TLS runs end to end through the tunnel.
TEST(HttpAgent, PlainHttpNeverGoesThroughAProxy) {
  auto proxy = FakeHttpServer::start([](const FakeRequest&) { return FakeReply{.body = "proxy"}; });
  auto local =
      FakeHttpServer::start([](const FakeRequest&) { return FakeReply{.body = "direct"}; });
  // Holds the overrides until the test ends; a temporary object would be gone before the first
  // request.
  std::vector<std::unique_ptr<test::ScopedEnv>> environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "https_proxy"}) {
    environment.push_back(std::make_unique<test::ScopedEnv>(name, proxy->base_url()));
  }
  // An inherited no_proxy could exempt the local server, and a proxy without connections would
  // then prove nothing.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    environment.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  }
  // Built after the variables are set, so it would see them even if they were read only on
  // construction.
  const HttpAgent agent(patient());
  // These addresses come from ranges reserved for documentation. The list also covers an
  // upper-case scheme and an IPv6 address in brackets.
  for (const char* remote :
       {"http://203.0.113.10:8080", "HTTP://203.0.113.10", "http://[2001:db8::1]"}) {
    HttpAgentRequest sign_in{.method = "POST",
                             .url = std::string(remote) + "/Users/AuthenticateByName",
                             .headers = {{"X-Token", "secret", true}},
                             .body = R"({"Pw":"secret"})"};
    EXPECT_EQ(error_of([&] { agent.send(sign_in); }),
              "plain http is only used toward a server on this computer or the local network; use "
              "https")
        << remote;
  }
  EXPECT_EQ(body_of(agent, get(local->base_url() + "/x")), "direct");
  // Must come before the https request below, which does connect to the proxy.
  EXPECT_EQ(proxy->connections(), 0u);

  // The tunnel is asked of the proxy (which then fails it).
  auto tls = FakeHttpServer::start([](const FakeRequest&) { return FakeReply{.body = "tls"}; },
                                   FakeHttpServer::Transport::Tls);
  EXPECT_THROW(agent.send(get(tls->base_url() + "/x")), CoreError);
  const std::vector<FakeRequest> asked = proxy->requests();
  // Stops the test when nothing was recorded, before asked[0] is used.
  ASSERT_EQ(asked.size(), 1u);
  // CONNECT asks the proxy for a tunnel, so the proxy is given the target's host and port, not the
  // request inside.
  EXPECT_EQ(asked[0].method, "CONNECT");
  EXPECT_TRUE(tls->requests().empty());
}

TEST(HttpAgent, RefusesOtherSchemesAndHeadersWithLineBreaks) {
  const HttpAgent agent(patient());
  // Refused for its scheme, so no server needs to listen there.
  EXPECT_EQ(error_of([&] { agent.send(get("ftp://127.0.0.1/x")); }),
            "the server address is not an http or https URL");
  EXPECT_EQ(error_of([&] {
              // Sent as it stands, this value would end its own line and add a second header,
              // "X-B: b". The expected text is not a connection error, so the check comes before
              // connecting.
              agent.send(get("http://127.0.0.1:1/", {{"X-A", "a\r\nX-B: b"}}));
            }),
            "a request header holds a line break");
}

TEST(HttpAgent, PostsItsBodyAndReusesTheConnectionOfACompleteAnswer) {
  auto server = FakeHttpServer::start([](const FakeRequest& request) {
    // Replies with method, body and content type, joined by colons. "POST::none" therefore means
    // an empty body and no Content-Type added by the client.
    return FakeReply{.body = request.method + ":" + request.body + ":" +
                             request.header("Content-Type").value_or("none")};
  });
  const HttpAgent agent(patient());
  EXPECT_EQ(body_of(agent, HttpAgentRequest{.method = "POST", .url = server->base_url() + "/p"}),
            "POST::none");
  EXPECT_EQ(body_of(agent, HttpAgentRequest{.method = "POST",
                                            .url = server->base_url() + "/p",
                                            .headers = {{"Content-Type", "application/json"}},
                                            .body = "{}"}),
            "POST:{}:application/json");
  const HttpAgent copy = agent;  // copies share the pool
  EXPECT_EQ(body_of(copy, get(server->base_url() + "/g")), "GET::none");
  // Three requests, one of them from the copy, share one connection. body_of reads each answer to
  // its end, which leaves the connection free for the next.
  EXPECT_EQ(server->connections(), 1u);
}

TEST(HttpAgent, ContentLengthText) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // A leading plus is accepted, but a sign alone is not. 18446744073709551615 is the largest
  // 64-bit value; one more gives nullopt and does not wrap to 0.
  const Case cases[] = {{"42", 42},
                        {"+42", 42},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"-1", std::nullopt},
                        {"4 2", std::nullopt},
                        {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.text), c.value) << c.text;
}

TEST(HttpAgent, HeaderTextHoldsOnlyVisibleAscii) {
  auto server = FakeHttpServer::start([](const FakeRequest&) {
    // The bytes C3 A9 lie outside ASCII and hide the whole Content-Type value, while the tab in
    // Accept-Ranges is allowed.
    return FakeReply{
        .headers = {{"Content-Type", "audio/x-\xC3\xA9"}, {"Accept-Ranges", "by\ttes"}}};
  });
  HttpAgentResponse response = HttpAgent(patient()).send(get(server->base_url()));
  EXPECT_EQ(response.text_header("content-type"), std::nullopt);
  EXPECT_EQ(response.text_header("ACCEPT-RANGES"), "by\ttes");
  EXPECT_EQ(response.content_length(), 0u);
  // An absent header gives the same nullopt as one whose value is not plain text.
  EXPECT_EQ(response.text_header("content-range"), std::nullopt);
}

TEST(SaveBody, WritesThroughAUniqueTemporaryFileAndLeavesNothingOnFailure) {
  const std::string media(200 * 1024, 'm');
  auto server = FakeHttpServer::start([&](const FakeRequest& request) {
    if (request.path() == "/broken") return FakeReply{.body = media, .stall_after = 100};
    if (request.path() == "/cut") return FakeReply{.body = media, .cut_after = 100};
    return FakeReply{.body = media};
  });
  const test::TempDir dir;
  const std::filesystem::path destination = dir / "sources" / "abc.flac";
  const HttpAgent agent(patient());

  // Done before the threads start, as both write under this folder.
  create_parent_folder(destination);
  // Two downloads of one file at once: each writes its own temporary file.
  std::vector<std::thread> downloads;
  // Both threads share one agent and one destination. Whichever finishes last, the file must hold
  // one complete copy.
  for (int i = 0; i < 2; ++i) {
    downloads.emplace_back([&] {
      HttpAgentResponse response = agent.send(get(server->base_url() + "/media"));
      EXPECT_EQ(save_body(response, destination), media.size());
    });
  }
  // The threads use local variables by reference, so they must end before the file is checked.
  for (std::thread& download : downloads) download.join();
  EXPECT_EQ(read_file(destination), media);

  // Differs from the served media, so a failed download that touched the destination would show.
  write_file_atomically(destination, "old");
  // Only the stalled download gets the short wait.
  const HttpAgent impatient(quick());
  // The head arrives, so send() succeeds and the stall strikes inside save_body().
  HttpAgentResponse broken = impatient.send(get(server->base_url() + "/broken"));
  EXPECT_EQ(error_of([&] { save_body(broken, destination); }),
            "the server sent nothing for 200 ms");
  EXPECT_EQ(read_file(destination), "old");
  // The server breaks off after 100 of 204800 bytes. That has to raise an error and not pass for a
  // short file, but the wording is left open.
  HttpAgentResponse cut = agent.send(get(server->base_url() + "/cut"));
  EXPECT_NE(error_of([&] { save_body(cut, destination); }), "(no error)");
  EXPECT_EQ(read_file(destination), "old");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(destination.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // The exact list shows that neither the two successful downloads nor the two failed ones left a
  // temporary file behind.
  EXPECT_EQ(names, std::vector<std::string>{"abc.flac"});
}

// Runs every byte value through both encoders, so a character added to or dropped from either kept
// set is noticed.
TEST(UrlText, EncodersKeepTheirSets) {
  const std::string text = test::every_byte_text();
  EXPECT_EQ(percent_encode(text), test::percent_encoded(text, test::kUnreservedEncoding));
  EXPECT_EQ(percent_encode(text, kQueryComponentKept),
            test::percent_encoded(text, test::kQueryComponentEncoding));
}

TEST(UrlText, EncodesJoinsAndTellsLocalAddresses) {
  // A space becomes %20, not a plus, and é is encoded as its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(percent_encode("a b+c/é~-._"), "a%20b%2Bc%2F%C3%A9~-._");
  // The wider set keeps the brackets, the exclamation mark and the asterisk, but still encodes the
  // comma.
  EXPECT_EQ(percent_encode("Audio,Video(1)!*", kQueryComponentKept), "Audio%2CVideo(1)!*");
  const QueryPair pairs[] = {{"type", "10"}, {"sort", "titleSort:asc"}};
  // Pairs keep their order. The first is joined with "?", or with "&" when the address already has
  // a query, as below.
  EXPECT_EQ(with_query("http://h/p", pairs), "http://h/p?type=10&sort=titleSort%3Aasc");
  EXPECT_EQ(with_query("http://h/p?download=1", pairs),
            "http://h/p?download=1&type=10&sort=titleSort%3Aasc");
  // Slashes on both sides of the joint collapse into one, and one is added where there is none.
  EXPECT_EQ(join_url("http://h:1///", "///library/sections"), "http://h:1/library/sections");
  EXPECT_EQ(join_url("http://h:1", "library/sections"), "http://h:1/library/sections");

  // Holds both ends of some ranges: 172.16 to 172.31 and 100.64 to 100.127. An address starting
  // with ::ffff: is judged by the IPv4 address inside it.
  for (const char* local : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.20",
                            "169.254.3.4", "100.64.0.1", "100.127.255.254", "::1", "fc00::1",
                            "fd12::1", "fe80::1", "::ffff:192.168.0.2", "::ffff:100.100.1.1"}) {
    EXPECT_TRUE(is_local_network_address(local)) << local;
  }
  for (const char* remote :
       {"8.8.8.8", "172.32.0.1", "100.63.255.255", "100.128.0.1", "2001:db8::1", "fe00::1",
        "::ffff:8.8.8.8", "", "localhost", "192.168.1"}) {
    EXPECT_FALSE(is_local_network_address(remote)) << remote;
  }
}

}  // namespace
}  // namespace quill::core
