#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "events/event_bus.hpp"
#include "facade/api_state.hpp"
#include "json/value.hpp"
#include "lib/remote_server.hpp"

namespace quill::desktop {

// The shell's hold on the remote-control server: the same ApiState as the desktop's commands,
// the event bus, the pairing token read at start-up, the running server and the error of a
// start that failed. The three mutexes are independent, each held for one copy or store.
struct RemoteServer {
  RemoteServer(api::ApiState api_state, server::EventBus event_bus, std::string pairing_token)
      : api(std::move(api_state)), bus(std::move(event_bus)), token(std::move(pairing_token)) {}

  api::ApiState api;
  server::EventBus bus;

  std::mutex token_mutex;
  std::string token;

  std::mutex handle_mutex;
  std::unique_ptr<server::RemoteControlServer> handle;

  std::mutex start_error_mutex;
  std::optional<std::string> start_error;
};

// Binds 0.0.0.0:`port` and serves the phone page and the remote commands through `dispatcher`
// until the process ends. Does nothing when a server runs already. On a failed bind the text
// "cannot listen on port <port>: <system error>" is stored as the start error and returned
// (the server logs it as "failed to start remote control"). Any thread.
std::optional<std::string> start_remote_control_server(
    RemoteServer& remote, api::Dispatcher& dispatcher,
    std::uint16_t port = server::REMOTE_CONTROL_PORT);

// {"url", "qrSvg"}: both null after a failed start or without a LAN address; else the pairing
// link with the token and its QR code. Never fails. Any thread.
json::Value remote_control_info(RemoteServer& remote);

}  // namespace quill::desktop
