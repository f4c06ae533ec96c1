#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/library_source.hpp"
#include "json/value.hpp"

namespace quill::core {

// The seven settings of a configured Plex source, copied from the settings.
using PlexSourceConfig = LibrarySource::Plex;

// A copy of the settings when the source is a Plex source; none otherwise.
std::optional<PlexSourceConfig> plex_config_from_source(const std::optional<LibrarySource>& source);

// One music library of a server.
struct PlexSection {
  std::string id;
  std::string title;

  friend bool operator==(const PlexSection&, const PlexSection&) = default;
};

// One verified server, as offered to the user.
struct PlexServer {
  std::string server_url;
  std::string server_name;
  std::string server_id;
  std::string username;
  std::string access_token;
  std::string client_id;
  std::vector<PlexSection> sections;
  bool owned = false;

  friend bool operator==(const PlexServer&, const PlexServer&) = default;
};

struct PlexPinStart {
  std::string pin_id;
  std::string code;
  std::string client_id;
  std::string auth_url;
  std::uint32_t expires_in = 300;

  friend bool operator==(const PlexPinStart&, const PlexPinStart&) = default;
};

struct PlexPinPollResult {
  bool authorized = false;
  std::vector<PlexServer> servers;

  friend bool operator==(const PlexPinPollResult&, const PlexPinPollResult&) = default;
};

struct PlexHealth {
  bool reachable = false;
  std::optional<std::string> server_name;
  std::optional<std::string> version;
  std::optional<std::string> server_id;
  std::optional<std::string> error;

  friend bool operator==(const PlexHealth&, const PlexHealth&) = default;
};

// The command replies: objects with every field under its own name (absent texts as null).
json::Value plex_server_to_value(const PlexServer& server);
json::Value plex_pin_start_to_value(const PlexPinStart& start);
json::Value plex_pin_poll_result_to_value(const PlexPinPollResult& result);
json::Value plex_health_to_value(const PlexHealth& health);

}  // namespace quill::core
