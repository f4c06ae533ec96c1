#include "facade/api_error.hpp"

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "log/log.hpp"

namespace quill::api {

namespace {

ApiError make(std::string_view prefix, std::string_view text, std::uint16_t status) {
  std::string message;
  message.reserve(prefix.size() + text.size());
  message.append(prefix).append(text);
  return ApiError{std::move(message), status};
}

}  // namespace

ApiError invalid_args_error(std::string_view reader_text) {
  return make("invalid args: ", reader_text, 400);
}

ApiError invalid_trigger_setup_args_error(std::string_view reader_text) {
  return make("invalid trigger_setup args: ", reader_text, 400);
}

ApiError unknown_command_error(std::string_view name) {
  return make("unknown command ", name, 404);
}

ApiError serialise_error_to_api_error(const json::Error& error) {
  return make("serialise: ", error.message(), 500);
}

ApiError join_error_to_api_error(std::string_view description) {
  return make("blocking command failed: ", description, 500);
}

ApiError control_unavailable_error() {
  return ApiError{"playback control is not available", 400};
}

ApiError core_error_to_api_error(const core::CoreError& error, std::uint16_t status) {
  // A broken lock is the system's fault, whatever the command.
  if (error.kind() == core::CoreError::Kind::Poisoned) status = 500;
  // A missing toolchain refuses the request until the setup has run, whichever command asked.
  if (error.kind() == core::CoreError::Kind::NotInstalled) status = 400;
  // A media server's failure shown to the user is also kept in the log. Its text never holds a
  // URL, a token or a password (the clients leave them out of every error).
  using Kind = core::CoreError::Kind;
  if (error.kind() == Kind::Plex || error.kind() == Kind::Jellyfin ||
      error.kind() == Kind::Navidrome) {
    core::log_warn("[api] " + core::fmt_core_error(error));
  }
  return ApiError{core::fmt_core_error(error), status};
}

ApiError text_error(std::string text, std::uint16_t status) {
  return ApiError{std::move(text), status};
}

ApiError setup_running_error() {
  return ApiError{"a setup is already running", 409};
}

}  // namespace quill::api
