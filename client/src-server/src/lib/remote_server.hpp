#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "lib/server_state.hpp"

namespace quill::server {

struct RemoteServerOptions {
  std::string address = "0.0.0.0";           // every IPv4 interface; tests use 127.0.0.1
  std::uint16_t port = REMOTE_CONTROL_PORT;  // 0 lets the system choose (tests)
  unsigned threads = 2;                      // I/O: reading, writing, websockets
  unsigned blocking_threads = 8;             // answers that may wait on the disk or the facade
  ServerLimits limits;
};

// The running server: its listener and worker threads. The desktop keeps it for the whole run;
// destroying it stops serving and joins the threads.
class RemoteControlServer {
 public:
  // Binds and starts serving. On a failed bind: the text "cannot listen on port <port>: <os
  // error>", logged as "failed to start remote control"; the caller runs on without a server.
  // Logs "remote control listening address=<ip:port>" on success.
  static std::variant<std::unique_ptr<RemoteControlServer>, std::string> start(
      RemoteServerState state, RemoteServerOptions options = {});

  ~RemoteControlServer();
  RemoteControlServer(const RemoteControlServer&) = delete;
  RemoteControlServer& operator=(const RemoteControlServer&) = delete;

  std::uint16_t port() const;
  // Connections (HTTP and websocket) open right now.
  std::size_t open_connections() const;

 private:
  struct Impl;
  explicit RemoteControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quill::server
