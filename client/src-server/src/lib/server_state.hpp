#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/remote_command.hpp"
#include "events/event_bus.hpp"
#include "jukebox/jukebox.hpp"
#include "static_files/embedded_files.hpp"

namespace quill::server {

inline constexpr std::uint16_t REMOTE_CONTROL_PORT = 64449;

// What every handler shares. Copies are cheap: each member is a handle to one shared object.
struct RemoteServerState {
  CommandDispatcher dispatch;                // the facade's dispatch over the desktop's ApiState
  EventBus bus;                              // the sending side; websocket sessions subscribe to it
  std::shared_ptr<Jukebox> jukebox;          // shared by every session
  std::shared_ptr<const std::string> token;  // fixed for the whole run
  const EmbeddedFiles* files = nullptr;      // the front end; never null once built
};

// A fresh jukebox on the given bus and the built-in front-end files.
RemoteServerState new_remote_server_state(CommandDispatcher dispatch, EventBus bus,
                                          std::string token);

// The bounds that keep one client from taking the server's memory or connections.
struct ServerLimits {
  std::size_t max_body_bytes = 2 * 1024 * 1024;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_connections =
      512;  // HTTP and websocket together; below the usual 1024 descriptors
  // Of those, what one network address may hold: anyone on the network can connect without a
  // token, and a phone's browser needs a handful.
  std::size_t max_connections_per_address = 64;
  // A request head must come whole within it, counted from when the connection began waiting
  // (accepted, or its previous answer sent): also the longest wait between requests. When the
  // server or an address has no place left, the connection of that scope waiting longest for a
  // request is closed for a newcomer.
  std::chrono::seconds head_timeout{10};
  std::chrono::seconds read_timeout{30};  // a request body must come whole within it
  // Longest an answer's write may wait for the client to take any byte; the connection then
  // ends. While it waits, the connection counts as waiting like an idle one: when the server or
  // its address has no place left, it may be closed for a newcomer.
  std::chrono::milliseconds write_timeout{10'000};
  std::size_t max_ws_message_bytes = 64 * 1024;
  std::chrono::seconds ws_idle_timeout{300};  // a silent websocket is pinged, then dropped
  // Websocket sessions, which anyone holding the token may open and a client answering pings
  // keeps for ever: an address may hold a few (a phone needs one, a second tab another), the
  // server half its places, so that plain requests always find room. A session beyond either
  // bound makes an older one give way: the oldest of its own address, or in all the oldest of
  // the address that holds the most.
  std::size_t max_ws_sessions_per_address = 8;
  std::size_t max_ws_sessions = 256;
};

}  // namespace quill::server
