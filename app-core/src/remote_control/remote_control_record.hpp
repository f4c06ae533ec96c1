#pragma once

#include <string>

#include "json/decoder.hpp"

namespace quill::core {

// The content of remote-control.json: the access token that phones pair with.
struct RemoteControl {
  std::string token;

  friend bool operator==(const RemoteControl&, const RemoteControl&) = default;
};

// An object whose `token` may be absent (an empty token; other keys skipped), or an array
// holding at most the token. Anything else is refused as "struct RemoteControl".
RemoteControl decode_remote_control(json::Decoder& d);

}  // namespace quill::core
