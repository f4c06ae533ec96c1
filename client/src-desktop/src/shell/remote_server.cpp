/*
 * Starts the remote-control server on top of the desktop's dispatcher and builds the pairing
 * information for the page. The outcome of a start is kept in the shared RemoteServer, as a handle
 * or as an error text, and the pairing information depends on that error.
 */
#include "shell/remote_server.hpp"

#include "remote_control/pairing.hpp"

namespace quill::desktop {

std::optional<std::string> start_remote_control_server(RemoteServer& remote,
                                                       api::Dispatcher& dispatcher,
                                                       std::uint16_t port) {
  {
    const std::lock_guard lock(remote.handle_mutex);
    if (remote.handle) return std::nullopt;
  }
  std::string token;
  {
    const std::lock_guard lock(remote.token_mutex);
    token = remote.token;
  }
  // The dispatcher is captured by reference and must outlive the server; the ApiState is copied
  // into the closure.
  server::CommandDispatcher dispatch = [&dispatcher, api = remote.api](std::string_view name,
                                                                       json::Value payload) {
    api::CommandResult result = dispatcher.call(api, name, std::move(payload));
    if (auto* error = std::get_if<api::ApiError>(&result)) {
      return server::CommandOutcome(server::CommandError{error->message, error->status});
    }
    // Text that is already encoded is passed on as it is, without being parsed into a value again.
    if (auto* text = std::get_if<json::Encoded>(&result)) {
      return server::CommandOutcome(std::move(*text));
    }
    return server::CommandOutcome(std::get<json::Value>(std::move(result)));
  };
  server::RemoteServerOptions options;
  options.port = port;
  auto started = server::RemoteControlServer::start(
      server::new_remote_server_state(std::move(dispatch), remote.bus, std::move(token)), options);
  if (auto* error = std::get_if<std::string>(&started)) {
    const std::lock_guard lock(remote.start_error_mutex);
    remote.start_error = *error;
    return *error;
  }
  const std::lock_guard lock(remote.handle_mutex);
  remote.handle = std::move(std::get<std::unique_ptr<server::RemoteControlServer>>(started));
  return std::nullopt;
}

json::Value remote_control_info(RemoteServer& remote) {
  {
    const std::lock_guard lock(remote.start_error_mutex);
    // Looks at the error and not at the handle, so a link is also given while the start is still
    // under way.
    if (remote.start_error) return core::empty_remote_control_info();
  }
  std::string token;
  {
    const std::lock_guard lock(remote.token_mutex);
    // Copied so that the mutex is free again before the address lookup.
    token = remote.token;
  }
  return core::build_remote_control_info(token, [] { return core::detect_lan_address(); });
}

}  // namespace quill::desktop
