#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::server {

// A failed command: the message the user sees and a web status code.
struct CommandError {
  std::string message;
  std::uint16_t status = 500;
};
using CommandOutcome = std::variant<json::Value, CommandError, json::Encoded>;

// The seam to the command facade. The shell plugs in the facade's `dispatch` over its shared
// `ApiState`, so phones act on the desktop's own playback state:
//   [api](std::string_view name, json::Value payload) {
//     return to_outcome(quill::api::dispatch(api, name, std::move(payload)));
//   }
// Called on the server's worker threads, several at a time; it must be safe for that.
using CommandDispatcher = std::function<CommandOutcome(std::string_view name, json::Value payload)>;

inline constexpr std::array<std::string_view, 15> kRemoteCommands = {
    "load_songs",
    "load_profiles",
    "load_interface_language",
    "load_playback_queue",
    "add_playback_queue_entry",
    "move_playback_queue_entry",
    "remove_playback_queue_entry",
    "clear_playback_queue",
    "request_queue_playback",
    "load_playback_status",
    "load_playback_progress",
    "load_playback_options",
    "request_playback_command",
    "request_playback_control",
    "load_remote_microphones",
};

inline constexpr std::string_view kCommandRefusedText =
    "command is not available to remote clients";

// The payload of a command request: the body parsed as JSON when the content type names JSON
// (application/json or application/*+json, parameters allowed); null otherwise, and null for a
// body that is not one JSON value.
json::Value command_payload(std::optional<std::string_view> content_type, std::string_view body);

struct CommandResponse {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

// `name` is the percent-decoded path segment. Names outside the allow-list get 403 without
// reaching the dispatcher; a dispatcher error keeps its status when it lies in 100..999.
CommandResponse handle_remote_command(const CommandDispatcher& dispatch, std::string_view name,
                                      json::Value payload);

}  // namespace quill::server
