/*
 * Starts the process's loopback media server and routes its requests. start_media_server makes the
 * session token if none exists yet, starts the HTTP server and publishes its port, which
 * media_endpoint then hands out together with the token. Requests come back through the handler
 * that MediaServer::start installs: handle_media_request finds the token in the target, checks it,
 * and passes the remaining path to the remote or the local route. The endpoint is usable only
 * after start_media_server has returned, since the port reads 0 until then.
 */
#include "media_server/media_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <system_error>

#include "core_error/core_error.hpp"
#include "json/record.hpp"
#include "media_server/local_route.hpp"
#include "media_server/media_answers.hpp"
#include "secret/base64.hpp"

namespace quill::core {

namespace {

// Atomic because media_endpoint reads it without taking the start mutex.
std::atomic<std::uint16_t> g_media_port{0};

using P = json::Presence;

constexpr auto kMediaEndpoint =
    json::record("MediaEndpoint",  //
                 json::field("port", P::Required, &MediaEndpoint::port),
                 json::field("session_token", P::Required, &MediaEndpoint::session_token));

// The sizes must be compared first: CRYPTO_memcmp reads token.size() bytes from both sides and
// would run past the end of a shorter `given`.
bool token_matches(std::string_view given, std::string_view token) {
  // CRYPTO_memcmp looks at every byte, so the time does not tell where a difference lies.
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace

void encode_media_endpoint(json::Encoder& e, const MediaEndpoint& endpoint) {
  kMediaEndpoint.write(e, endpoint);
}

std::string new_media_session_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw CoreError::message("the secure random source failed");
  }
  std::string token = base64_encode_unpadded(bytes);
  // A "/" inside the token would end it early in handle_media_request, which takes the token to be
  // the text up to the next slash.
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  return token;
}

const std::string& media_session_token() {
  // If the random source fails, the exception leaves this static unset and the next call tries
  // again.
  static const std::string token = new_media_session_token();
  return token;
}

MediaEndpoint media_endpoint() {
  return MediaEndpoint{g_media_port.load(), media_session_token()};
}

std::uint16_t start_media_server() {
  static std::mutex start_mutex;
  // The server serves until the process ends; it is never destroyed, since at exit that
  // would wait for relays blocked on their upstream.
  static MediaServer* running = nullptr;
  std::lock_guard lock(start_mutex);
  if (running == nullptr) {
    // A start that throws leaves `running` null, so a later call can try once more. Callers that
    // arrive meanwhile wait on the mutex and then get the same port.
    running = MediaServer::start(media_session_token()).release();
    g_media_port.store(running->port());
  }
  return running->port();
}

std::unique_ptr<MediaServer> MediaServer::start(std::string token, MediaServerOptions options) {
  SourceLoader load_source = std::move(options.load_source);
  try {
    auto http = HttpServer::start(
        "127.0.0.1:0", options.limits,
        [token = std::move(token), load_source = std::move(load_source)](HttpExchange& exchange) {
          handle_media_request(exchange, token, load_source);
        });
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(http)));
  } catch (const boost::system::system_error& error) {
    throw CoreError::message("failed to start media server: " + error.code().message());
  } catch (const std::system_error& error) {  // no thread for the accept loop
    throw CoreError::message("failed to start media server: " + error.code().message());
  }
}

void handle_media_request(HttpExchange& exchange, std::string_view token,
                          const SourceLoader& load_source) {
  if (exchange.method() == "OPTIONS") {
    HttpHeaderList headers;
    add_cors_headers(headers);
    exchange.answer(204, headers, {});
    return;
  }
  constexpr std::string_view kPrefix = "/s/";
  const std::string_view target = exchange.target();
  if (!target.starts_with(kPrefix)) {
    answer_text(exchange, 401, "unauthorized");
    return;
  }
  const std::string_view after = target.substr(kPrefix.size());
  // For the token "abc", the target "/s/abc/local/x.mp3" gives slash = 3 and the rest
  // "/local/x.mp3", and the local route receives "x.mp3". A target without a slash after the token
  // gets 401, even if the token is right.
  const auto slash = after.find('/');
  if (slash == std::string_view::npos || !token_matches(after.substr(0, slash), token)) {
    answer_text(exchange, 401, "unauthorized");
    return;
  }
  const std::string_view rest = after.substr(slash);
  constexpr std::string_view kRemote = "/remote/";
  constexpr std::string_view kLocal = "/local/";
  if (rest.starts_with(kRemote)) {
    serve_remote_media(exchange, rest.substr(kRemote.size()), load_source);
  } else if (rest.starts_with(kLocal)) {
    serve_local_media(exchange, rest.substr(kLocal.size()));
  } else {
    answer_text(exchange, 404, "unknown media route");
  }
}

}  // namespace quill::core
