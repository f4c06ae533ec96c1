/*
 * Signs a user in to a Jellyfin server, checks whether a stored account still works and turns both
 * outcomes into JSON values. A sign-in first settles the device id and posts the name and password
 * through a client without a token. A second client, holding the token from the answer, then asks
 * for the server name and the libraries. The health check makes one request with the stored token
 * and folds a CoreError into its result, and jellyfin_ping runs it on the configured source.
 */
#include "source/jellyfin/jellyfin_sign_in.hpp"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "blake3/blake3.hpp"
#include "config/config_file.hpp"
#include "json/record.hpp"
#include "log/log.hpp"
#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

// Has to be defined before kLoginResult, which nests it to write the list of libraries.
constexpr auto kLibrary =
    json::record("JellyfinLibrary",  //
                 field("id", P::Required, &JellyfinLibrary::id),
                 field("name", P::Required, &JellyfinLibrary::name),
                 field("collection_type", P::Optional, &JellyfinLibrary::collection_type));

constexpr auto kLoginResult =
    json::record("JellyfinLoginResult",  //
                 field("server_url", P::Required, &JellyfinLoginResult::server_url),
                 field("server_name", P::Optional, &JellyfinLoginResult::server_name),
                 field("user_id", P::Required, &JellyfinLoginResult::user_id),
                 field("username", P::Required, &JellyfinLoginResult::username),
                 field("access_token", P::Required, &JellyfinLoginResult::access_token),
                 field("device_id", P::Required, &JellyfinLoginResult::device_id),
                 field("libraries", P::Required, &JellyfinLoginResult::libraries, kLibrary),
                 field("libraries_error", P::Optional, &JellyfinLoginResult::libraries_error));

constexpr auto kHealth =
    json::record("JellyfinHealth",  //
                 field("reachable", P::Required, &JellyfinHealth::reachable),
                 field("server_name", P::Optional, &JellyfinHealth::server_name),
                 field("version", P::Optional, &JellyfinHealth::version),
                 field("server_id", P::Optional, &JellyfinHealth::server_id),
                 field("error", P::Optional, &JellyfinHealth::error));

// Leaves reachable at its default of false. The text is logged before it is moved into the result,
// since the move may empty it.
JellyfinHealth unreachable(std::string error) {
  log_warn("[jellyfin] health check failed: " + error);
  JellyfinHealth health;
  health.error = std::move(error);
  return health;
}

std::vector<JellyfinLibrary> libraries_of(const ItemQueryResult& views) {
  std::vector<JellyfinLibrary> libraries;
  for (const JellyfinItem& view : views.items) {
    // A view without an id could not be chosen for listing, and skipping it keeps the rule that
    // JellyfinLibrary::id is never empty.
    if (view.id.empty()) continue;
    std::optional<std::string> type = view.collection_type;
    // An empty type becomes none, so that readers meet a single form of "no type".
    if (type && type->empty()) type.reset();
    libraries.push_back({view.id, non_blank_or(view.name, "Library"), std::move(type)});
  }
  return libraries;
}

}  // namespace

std::string trim_trailing_slashes(std::string_view text) {
  return std::string(without_trailing_slashes(text));
}

// Mixes the clock with random bytes, so two ids made at the same instant still differ, short of a
// chance collision.
std::string new_jellyfin_device_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which is taken as 0.
  std::uint64_t clock = nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
  // The clock as 16 little-endian bytes, then 16 random bytes.
  std::array<std::byte, 32> material{};
  // The low byte goes first: a clock of 0x0102 puts 02 into material[0] and 01 into material[1].
  // The value has only 64 bits, so bytes 8 to 15 keep their zeros.
  for (std::size_t i = 0; i < 8; ++i) {
    material[i] = static_cast<std::byte>(clock & 0xFF);
    clock >>= 8;
  }
  // RAND_bytes reports success only by returning 1. Giving up otherwise avoids an id that rests on
  // the clock alone.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(material.data() + 16), 16) != 1) {
    throw CoreError::message("no random bytes for a device id");
  }
  // The 24 hex digits kept stand for 96 bits of the hash.
  return hex_prefix_32(blake3_hash(material)).substr(0, 24);
}

JellyfinLoginResult jellyfin_login(std::string_view base_url, std::string_view username,
                                   std::string_view password,
                                   const std::optional<std::string>& device_id,
                                   const RemoteNetwork& network) {
  JellyfinLoginResult result;
  result.server_url = trim_trailing_slashes(base_url);
  // Both clients and the result get this same id, so the stored account later presents the device
  // that signed in. A given id is used as it is, even when empty.
  result.device_id = device_id ? *device_id : new_jellyfin_device_id();

  const JellyfinClient anonymous = new_jellyfin_api_client(
      result.server_url, jellyfin_device_credentials(result.device_id), network);
  const AuthByNameResponse answer =
      jellyfin_post_json(anonymous, "login", "/Users/AuthenticateByName", username, password);
  // An absent user and an empty id are refused alike, because the library request below and the
  // stored account's later requests build their paths from the id.
  if (!answer.user || answer.user->id.empty()) {
    throw CoreError::message("Jellyfin login: missing user.Id");
  }
  result.user_id = answer.user->id;
  result.username = answer.user->name;
  result.access_token = answer.access_token;

  // JellyfinClient offers no way to change its credentials, so the token calls for a second
  // client.
  const JellyfinClient signed_in = new_jellyfin_api_client(
      result.server_url, jellyfin_token_credentials(result.access_token, result.device_id),
      network);
  try {
    result.server_name =
        jellyfin_get_json(signed_in, "server info", "/System/Info/Public", {}, read_public_info)
            .server_name;
  } catch (const CoreError&) {
    // The name is only shown; the sign-in stands without it.
  }
  // Runs apart from the name request, so a failure of one does not keep the other from being
  // tried.
  try {
    result.libraries = libraries_of(jellyfin_get_json(
        signed_in, "list libraries", "/Users/" + jellyfin_path_segment(result.user_id) + "/Views",
        {}, read_item_query_result));
  } catch (const CoreError& error) {
    log_warn(std::string("[jellyfin] failed to list libraries: ") + error.what());
    result.libraries_error = error.what();
  }
  return result;
}

JellyfinHealth jellyfin_health_check(const JellyfinSourceConfig& config,
                                     const RemoteNetwork& network) {
  try {
    const JellyfinClient client = new_jellyfin_api_client(
        config.base_url, jellyfin_token_credentials(config.access_token, config.device_id),
        network);
    // The public information answers anyone; this one only a valid token.
    const PublicInfo info =
        jellyfin_get_json(client, "server info", "/System/Info", {}, read_public_info);
    JellyfinHealth health;
    health.reachable = true;
    health.server_name = info.server_name;
    health.version = info.version;
    health.server_id = info.id;
    return health;
  } catch (const CoreError& error) {
    return unreachable(error.what());
  }
}

JellyfinHealth jellyfin_ping(const RemoteNetwork& network) {
  const AppConfig config = load_app_config();
  // A configured source of another kind gives no Jellyfin settings and falls through to the same
  // answer as having no source at all.
  if (config.library_source) {
    if (std::optional<JellyfinSourceConfig> source =
            jellyfin_config_from_source(*config.library_source)) {
      return jellyfin_health_check(*source, network);
    }
  }
  return unreachable("no jellyfin source configured");
}

// The encoded value holds the access token in plain text, so it must be kept out of logs.
json::Value jellyfin_login_result_to_value(const JellyfinLoginResult& result) {
  return json::encode_value([&](json::Encoder& e) { kLoginResult.write(e, result); });
}

json::Value jellyfin_health_to_value(const JellyfinHealth& health) {
  return json::encode_value([&](json::Encoder& e) { kHealth.write(e, health); });
}

}  // namespace quill::core
