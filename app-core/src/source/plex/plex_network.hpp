#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media_http/http_agent.hpp"

namespace quill::core {

// How this program reaches Plex: the two account-service addresses and the settings of the
// four kinds of HTTP client. Production uses plex_network(); tests point the addresses at a
// local fake, shorten the time-outs and trust their own CA.
struct PlexNetwork {
  // The account service (PIN sign-in, user, resources) and the account web app (sign-in page).
  std::string account_url = "https://plex.tv";
  std::string app_url = "https://app.plex.tv";
  // The configured source's JSON requests, covers, the health check and a typed server.
  HttpAgentTimeouts api{.connect = std::chrono::seconds(10), .head = std::chrono::seconds(30)};
  // The configured source's downloads and video streams: no limit for the head.
  HttpAgentTimeouts media{.connect = std::chrono::seconds(10), .head = std::nullopt};
  // Addresses the account service advertises, tried one after another.
  HttpAgentTimeouts probe{.connect = std::chrono::seconds(3), .head = std::chrono::seconds(8)};
  HttpAgentTimeouts account{.connect = std::chrono::seconds(10), .head = std::chrono::seconds(30)};
  // Certificate authorities trusted instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;
  bool (*is_local_address)(std::string_view address) noexcept = is_local_network_address;

  // The agent settings of one kind of client: plain http only toward local addresses.
  HttpAgentOptions agent(const HttpAgentTimeouts& timeouts) const;
};

// The production settings; the environment variables QUILLBORANT_PLEX_ACCOUNT_URL and
// QUILLBORANT_PLEX_APP_URL, when set and not empty, replace the two addresses. Any thread.
PlexNetwork plex_network();

}  // namespace quill::core
