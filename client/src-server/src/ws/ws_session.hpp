#pragma once

#include <atomic>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events/event_bus.hpp"
#include "http/http_types.hpp"
#include "jukebox/jukebox.hpp"

namespace quill::server {

// Holds one of the server's connection places for as long as it lives.
using ConnectionSlot = std::shared_ptr<void>;

// Client ids: one process-wide counter from 1, taken once per completed upgrade.
ClientId take_client_id();

// What a session uses of the server: the bus it forwards, the shared jukebox, and its bounds.
struct WsContext {
  EventBus bus;
  std::shared_ptr<Jukebox> jukebox;
  std::size_t max_message_bytes = 64 * 1024;
  std::chrono::seconds idle_timeout{300};  // a silent client is pinged, then dropped
  std::optional<std::string> set_cookie;   // the token check's cookie for the 101 answer
};

// What ends a session from any thread (a newer session taking its place); it does nothing
// once the session has ended.
using WsSessionEnd = std::function<void()>;

// Accepts the upgrade request on `stream` and runs the session as its own task on the
// stream's executor (a strand). A failed handshake ends it quietly without taking an id.
// `before_start` gets what ends the session before the handshake begins, so that the session
// is counted before its client can see it accepted.
void run_ws_session(boost::beast::tcp_stream stream, Request upgrade, WsContext context,
                    ConnectionSlot slot,
                    const std::function<void(WsSessionEnd)>& before_start = {});

}  // namespace quill::server
