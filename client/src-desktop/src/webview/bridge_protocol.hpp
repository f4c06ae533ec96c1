#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"

// The message shapes of the page bridge. Page to shell, one JSON text per message:
//   {"kind":"invoke","id":n,"cmd":name,"args":{...}}   a shell command
//   {"kind":"host","id":n,"op":name,"args":{...}}      a window or platform operation
// A channel inside the arguments is {"__channel":n}. Shell to page, one call of
// window.__QUILLBORANT_BRIDGE__.deliver with {"kind":"reply",...}, {"kind":"event",...} or
// {"kind":"channel",...}.
namespace quill::desktop {

enum class RequestKind : std::uint8_t { Invoke, Host };

struct BridgeRequest {
  RequestKind kind = RequestKind::Invoke;
  std::uint64_t id = 0;
  std::string name;  // the command or the host operation
  json::Value args;  // an object; {} when the page sent none
};

// A request that cannot be run but can be answered: its id and the refusal.
struct BadRequest {
  std::uint64_t id = 0;
  std::string error;
};

// Reads one page message. None for a text that carries no usable id (nothing to answer).
// Any thread.
std::optional<std::variant<BridgeRequest, BadRequest>> parse_bridge_request(std::string_view text);

// The scripts that hand a message to the page. Any thread.
std::string reply_ok_script(std::uint64_t id, const json::Value& value);
// reply_ok_script of a value that is JSON text already.
std::string reply_ok_text_script(std::uint64_t id, std::string_view value_json);
// The answers from this size on are not put in a script: evaluating one makes several copies of
// it in this process (a menu of a million songs is some 80 MB of text). The page fetches the
// JSON text from `url` instead (kFetchedReplyPath), as WebKit streams a scheme's answer.
inline constexpr std::size_t kFetchedReplyBytes = std::size_t{1} << 20;
std::string reply_fetch_script(std::uint64_t id, std::string_view url);
std::string reply_error_script(std::uint64_t id, std::string_view error);
std::string event_script(std::string_view event, const json::Value& payload);
std::string channel_script(std::uint64_t channel, const json::Value& message);
// The same from a message that is JSON text already (the caller's own writer made it).
std::string channel_text_script(std::uint64_t channel, std::string_view message_json);

// The id of a channel argument ({"__channel":n} with n a positive whole number).
std::optional<std::uint64_t> channel_id_of(const json::Value& argument);

}  // namespace quill::desktop
