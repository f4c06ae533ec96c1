#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/decoder.hpp"
#include "json/writer.hpp"

namespace quill::core {

// The lines of the loopback protocol. Plain functions; any thread.

// The analyzer's ready line: {"event": "ready", "port", "token", "device"}; other members are
// ignored and a null device counts as none.
struct ReadyHandshake {
  std::uint16_t port = 0;
  std::string token;
  std::optional<std::string> device;
};

ReadyHandshake decode_ready_handshake(json::Decoder& in);

// One reply line of the analyzer, tagged by `type`.
struct ServerEvent {
  enum class Type { Progress, Done, Error, Unknown };
  Type type = Type::Unknown;
  std::uint32_t pct = 0;            // Progress
  std::string msg;                  // Progress, Error; empty when absent
  std::optional<std::string> kind;  // Error; null or absent gives none
};

// One trimmed reply line: an object whose `type` is a string. Members a variant does not use are
// ignored; a repeated member of the variant, a missing `pct` of a progress reply or a member of
// the wrong type is an error. Throws json::Error.
ServerEvent read_server_event(std::string_view line);

// {"token":...,"type":"hello"}: the first line the client sends.
void encode_hello(json::Encoder& out, std::string_view token);

// The quit line, line feed included.
inline constexpr std::string_view kQuitLine = "{\"type\":\"quit\"}\n";

}  // namespace quill::core
