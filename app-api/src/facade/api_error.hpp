#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::core {
class CoreError;
}
namespace quill::json {
class Error;
}

namespace quill::api {

// The error of every command. The desktop page sees `message` alone; the remote-control server
// answers with `status` as well. 4xx: the request is refused; 5xx: the system failed.
struct ApiError {
  std::string message;
  std::uint16_t status = 500;

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// The answer of a command: a JSON value, an error, or a JSON text written already (for answers
// too large to build as a tree of values first).
using CommandResult = std::variant<json::Value, ApiError, json::Encoded>;

inline bool is_error(const CommandResult& result) {
  return std::holds_alternative<ApiError>(result);
}

// The errors the facade makes itself.

// 400 "invalid args: " + the argument reader's text.
ApiError invalid_args_error(std::string_view reader_text);
// 400 "invalid trigger_setup args: " + the argument reader's text.
ApiError invalid_trigger_setup_args_error(std::string_view reader_text);
// 404 "unknown command " + the name exactly as received.
ApiError unknown_command_error(std::string_view name);
// 500 "serialise: " + the encoder's text: a result could not be written as JSON.
ApiError serialise_error_to_api_error(const json::Error& error);
// 500 "blocking command failed: " + what the runtime says of the task that ended without result.
ApiError join_error_to_api_error(std::string_view description);
// 400 "playback control is not available".
ApiError control_unavailable_error();
// The core error's text, unchanged, with the status the command gives its failures (500 for a
// poisoned lock and 400 for a part the setup installs that is missing, whatever the command).
ApiError core_error_to_api_error(const core::CoreError& error, std::uint16_t status);
// A failure text of a core operation, unchanged.
ApiError text_error(std::string text, std::uint16_t status);
// 409 "a setup is already running".
ApiError setup_running_error();

}  // namespace quill::api
