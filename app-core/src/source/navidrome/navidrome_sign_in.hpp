#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "source/navidrome/navidrome_source.hpp"
#include "source/navidrome/subsonic_records.hpp"
#include "source/remote/remote_network.hpp"

namespace quill::core {

// What a sign-in gives the connection screen. The password is not part of it: the screen still
// holds what the user typed.
struct NavidromeLoginResult {
  std::string server_url;
  std::optional<std::string> server_name;
  std::optional<std::string> server_version;
  std::string username;

  friend bool operator==(const NavidromeLoginResult&, const NavidromeLoginResult&) = default;
};

struct NavidromeHealth {
  bool reachable = false;
  std::optional<std::string> server_name;
  std::optional<std::string> version;
  std::optional<std::string> error;

  friend bool operator==(const NavidromeHealth&, const NavidromeHealth&) = default;
};

// The server's name: the trimmed "type" and, when present and not empty, a space and
// "serverVersion" as sent; none without a type that holds more than white space.
std::optional<std::string> navidrome_server_name(const PingPayload& ping);

// Tries the account with one signed ping. Throws CoreError "Navidrome login: ..." when the server
// cannot be reached or refuses. Blocking; any thread.
NavidromeLoginResult navidrome_login(std::string_view base_url, std::string_view username,
                                     std::string_view password,
                                     const RemoteNetwork& network = remote_network());

// Whether the server accepts the stored account now (a signed ping). Never throws.
NavidromeHealth navidrome_health_check(const NavidromeSourceConfig& account,
                                       const RemoteNetwork& network = remote_network());

// navidrome_health_check of the configured Navidrome source, or not reachable with "no navidrome
// source configured" without a request. Never throws.
NavidromeHealth navidrome_ping(const RemoteNetwork& network = remote_network());

// The command answers: objects with every member, null where there is no value.
json::Value navidrome_login_result_to_value(const NavidromeLoginResult& result);
json::Value navidrome_health_to_value(const NavidromeHealth& health);

}  // namespace quill::core
