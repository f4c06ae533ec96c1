#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "source/jellyfin/jellyfin_source.hpp"
#include "source/remote/remote_network.hpp"

namespace quill::core {

// One library (a view) of the signed-in user.
struct JellyfinLibrary {
  std::string id;  // never empty
  std::string name;
  std::optional<std::string> collection_type;

  friend bool operator==(const JellyfinLibrary&, const JellyfinLibrary&) = default;
};

// What a sign-in gives the connection screen: what it stores (server URL, user id, token, device
// id), what it shows and the libraries to choose from. The password is not part of it.
struct JellyfinLoginResult {
  std::string server_url;
  std::optional<std::string> server_name;
  std::string user_id;
  std::string username;
  std::string access_token;
  std::string device_id;
  std::vector<JellyfinLibrary> libraries;
  // Why the libraries could not be listed, so that the screen does not take an empty list for
  // "everything"; none when they were.
  std::optional<std::string> libraries_error;

  friend bool operator==(const JellyfinLoginResult&, const JellyfinLoginResult&) = default;
};

struct JellyfinHealth {
  bool reachable = false;
  std::optional<std::string> server_name;
  std::optional<std::string> version;
  std::optional<std::string> server_id;
  std::optional<std::string> error;

  friend bool operator==(const JellyfinHealth&, const JellyfinHealth&) = default;
};

// The text without its trailing '/' characters.
std::string trim_trailing_slashes(std::string_view text);

// A fresh device id: 24 lower-case hex digits of BLAKE3 over the clock and 16 random bytes.
std::string new_jellyfin_device_id();

// Signs in with the user name and password (sent only in the sign-in's body), then reads the
// server's name and lists the user's libraries; neither of those two fails the sign-in. Throws
// CoreError "Jellyfin login: ..." when the server refuses. Blocking; any thread.
JellyfinLoginResult jellyfin_login(std::string_view base_url, std::string_view username,
                                   std::string_view password,
                                   const std::optional<std::string>& device_id = std::nullopt,
                                   const RemoteNetwork& network = remote_network());

// Whether the server accepts the stored account now: the server information asked with the
// account's token, so that a revoked or emptied token shows as not reachable. Never throws.
JellyfinHealth jellyfin_health_check(const JellyfinSourceConfig& config,
                                     const RemoteNetwork& network = remote_network());

// jellyfin_health_check of the configured Jellyfin source, or not reachable with "no jellyfin
// source configured" without a request. Never throws.
JellyfinHealth jellyfin_ping(const RemoteNetwork& network = remote_network());

// The command answers: objects with every member, null where there is no value.
json::Value jellyfin_login_result_to_value(const JellyfinLoginResult& result);
json::Value jellyfin_health_to_value(const JellyfinHealth& health);

}  // namespace quill::core
