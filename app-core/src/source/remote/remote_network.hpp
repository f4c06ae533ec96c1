#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "media_http/http_agent.hpp"

namespace quill::core {

// How the Jellyfin and Subsonic clients reach their servers. Production uses remote_network();
// tests shorten the time-outs and trust their own CA.
struct RemoteNetwork {
  // JSON requests, covers, sign-in and health checks.
  HttpAgentTimeouts api{.connect = std::chrono::seconds(10), .head = std::chrono::seconds(30)};
  // Media downloads and video streams: no limit for the head, but a stalled body still fails.
  HttpAgentTimeouts media{.connect = std::chrono::seconds(10), .head = std::nullopt};
  // Certificate authorities trusted instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;
  bool (*is_local_address)(std::string_view address) noexcept = is_local_network_address;

  // The agent settings of one kind of client: redirects only within the server's own origin (so
  // never from https down to http), plain http only toward local addresses.
  HttpAgentOptions agent(const HttpAgentTimeouts& timeouts) const;
};

// The production settings. Any thread.
RemoteNetwork remote_network();

}  // namespace quill::core
