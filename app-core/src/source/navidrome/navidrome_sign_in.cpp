/*
 * Tries a Navidrome account with one signed ping and shapes the outcome for the caller. Login and
 * health check share that ping, but login lets a failure travel on as an exception, while the
 * health check turns it into a value that carries the reason. The stored account takes the
 * health-check path once it has been found in the configuration. Record tables then write either
 * result as JSON.
 */
#include "source/navidrome/navidrome_sign_in.hpp"

#include "config/config_file.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

constexpr auto kLoginResult =
    json::record("NavidromeLoginResult",  //
                 field("server_url", P::Required, &NavidromeLoginResult::server_url),
                 field("server_name", P::Optional, &NavidromeLoginResult::server_name),
                 field("server_version", P::Optional, &NavidromeLoginResult::server_version),
                 field("username", P::Required, &NavidromeLoginResult::username));

constexpr auto kHealth =
    json::record("NavidromeHealth",  //
                 field("reachable", P::Required, &NavidromeHealth::reachable),
                 field("server_name", P::Optional, &NavidromeHealth::server_name),
                 field("version", P::Optional, &NavidromeHealth::version),
                 field("error", P::Optional, &NavidromeHealth::error));

// Folds an empty string into no value, so the JSON answer shows null rather than "" for a version
// the server left blank.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

// The client and its credentials are built for this one request, so a tried account leaves nothing
// behind here when it fails.
PingPayload signed_ping(const RemoteNetwork& network, std::string_view base_url,
                        std::string_view username, std::string_view password, const char* context) {
  const SubsonicClient client = new_subsonic_api_client(
      base_url, new_subsonic_credentials(std::string(username), std::string(password)), network);
  return subsonic_get_json(client, context, "/rest/ping", {}, read_ping_answer);
}

// `reachable` keeps its default of false and the name and version stay unset, so the error is all
// the caller gets.
NavidromeHealth unreachable(std::string error) {
  log_warn("[navidrome] health check failed: " + error);
  NavidromeHealth health;
  health.error = std::move(error);
  return health;
}

}  // namespace

std::optional<std::string> navidrome_server_name(const PingPayload& ping) {
  if (!ping.type) return std::nullopt;
  // The view points into the ping's own text and is copied into `name` before anything is
  // appended. A type of " navidrome " with server version "0.52.0" gives "navidrome 0.52.0";
  // without a version it gives "navidrome".
  const std::string_view type = trim_unicode_white_space(*ping.type);
  if (type.empty()) return std::nullopt;
  std::string name(type);
  if (ping.server_version && !ping.server_version->empty()) {
    name += ' ';
    name += *ping.server_version;
  }
  return name;
}

NavidromeLoginResult navidrome_login(std::string_view base_url, std::string_view username,
                                     std::string_view password, const RemoteNetwork& network) {
  NavidromeLoginResult result;
  // Stripped before the ping, so the address that was tried is the one handed back: a base ending
  // in "/music//" is pinged and returned ending in "/music".
  result.server_url = std::string(without_trailing_slashes(base_url));
  const PingPayload ping = signed_ping(network, result.server_url, username, password, "login");
  result.server_name = navidrome_server_name(ping);
  result.server_version = non_empty(ping.version);
  result.username = std::string(username);
  return result;
}

NavidromeHealth navidrome_health_check(const NavidromeSourceConfig& account,
                                       const RemoteNetwork& network) {
  try {
    const PingPayload ping =
        signed_ping(network, account.base_url, account.username, account.password, "ping");
    NavidromeHealth health;
    health.reachable = true;
    health.server_name = navidrome_server_name(ping);
    health.version = non_empty(ping.version);
    return health;
  } catch (const CoreError& error) {
    return unreachable(error.what());
  }
}

NavidromeHealth navidrome_ping(const RemoteNetwork& network) {
  const AppConfig config = load_app_config();
  if (config.library_source) {
    if (std::optional<NavidromeSourceConfig> account =
            navidrome_config_from_source(*config.library_source)) {
      return navidrome_health_check(*account, network);
    }
  }
  // Reached both when no library source is set and when the one set is of another kind.
  return unreachable("no navidrome source configured");
}

json::Value navidrome_login_result_to_value(const NavidromeLoginResult& result) {
  return json::encode_value([&](json::Encoder& e) { kLoginResult.write(e, result); });
}

json::Value navidrome_health_to_value(const NavidromeHealth& health) {
  return json::encode_value([&](json::Encoder& e) { kHealth.write(e, health); });
}

}  // namespace quill::core
