#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "media_server/http_server.hpp"
#include "media_server/remote_route.hpp"
#include "source/factory/source_factory.hpp"

// The loopback media server from which the desktop page loads what it plays and shows: files
// inside the media roots and bundle entries ("/s/<token>/local/<path>"), and the streams of
// media-server libraries ("/s/<token>/remote/<file hash>"). Only holders of the session token,
// which the process makes once and never stores, get anything.
namespace quill::core {

// What the page needs to reach the server; JSON {"port", "session_token"} in this order.
struct MediaEndpoint {
  std::uint16_t port = 0;
  std::string session_token;
  friend bool operator==(const MediaEndpoint&, const MediaEndpoint&) = default;
};
void encode_media_endpoint(json::Encoder& e, const MediaEndpoint& endpoint);

// 32 bytes of the secure random source as URL-safe Base64 without padding (43 characters).
std::string new_media_session_token();
// The process's token, made on first use (concurrent first callers get the same one). Any
// thread.
const std::string& media_session_token();

// Binds 127.0.0.1 at a port the system chooses, serves from a thread of its own until the
// process ends, and publishes the port. Throws CoreError "failed to start media server: " and
// the cause. A second call answers the running server's port. Any thread.
std::uint16_t start_media_server();
// The published port (0 before the start) and the token. Any thread.
MediaEndpoint media_endpoint();

struct MediaServerOptions {
  HttpServerLimits limits;
  SourceLoader load_source = load_active_source_provider;
};

// One media server on 127.0.0.1. start_media_server keeps one for the process; tests make
// their own with short time-outs and their own library source.
class MediaServer {
 public:
  // Throws CoreError "failed to start media server: " and the cause.
  static std::unique_ptr<MediaServer> start(std::string token, MediaServerOptions options = {});

  std::uint16_t port() const { return http_->port(); }
  std::size_t active_connections() const { return http_->active_connections(); }
  std::size_t idle_connections() const { return http_->idle_connections(); }

 private:
  explicit MediaServer(std::unique_ptr<HttpServer> http) : http_(std::move(http)) {}
  std::unique_ptr<HttpServer> http_;
};

// Routes one request: "OPTIONS" pre-flight for any target, then the token (compared in
// constant time, before any decoding), then "/remote/" or "/local/"; 401 "unauthorized"
// without the right token, 404 "unknown media route" with it. Answers in every case.
void handle_media_request(HttpExchange& exchange, std::string_view token,
                          const SourceLoader& load_source);

}  // namespace quill::core
