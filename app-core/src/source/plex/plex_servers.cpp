/*
 * Checks Plex server addresses and turns a server that answers into a PlexServer or a PlexHealth.
 * A typed server passes the token check, URL normalisation and the choice of a client identifier
 * before plex_verify_server sends its first request; an advertised address goes through the same
 * verification. The health path takes the saved settings as they stand and turns a CoreError into
 * fields of its answer, where the other paths let it reach the caller.
 */
#include "source/plex/plex_servers.hpp"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "blake3/blake3.hpp"
#include "config/config_file.hpp"
#include "log/log.hpp"
#include "text/white_space.hpp"
#include "url/whatwg_url.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kInvalidUrl = "Enter a valid Plex server URL";
constexpr std::string_view kUnacceptableUrl =
    "Plex server URL must be an http(s) URL without credentials or query parameters";

// Presence decides, not content: an empty text in a still wins over b.
template <class T>
std::optional<T> first_of(const std::optional<T>& a, const std::optional<T>& b) {
  return a ? a : b;
}

}  // namespace

std::string new_plex_client_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number;
  // it is held at 0.
  const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()));
  std::array<std::byte, 32> material{};  // a 128-bit time, then 16 random bytes
  // Writes the low byte first, so a count of 0x0102 gives material[0] = 0x02 and material[1] =
  // 0x01. Bytes 8 to 15 keep the zero from the initialisation.
  for (int i = 0; i < 8; ++i) material[i] = static_cast<std::byte>((nanos >> (8 * i)) & 0xFF);
  // RAND_bytes reports success with 1 only. Going on after a failure would leave an identifier
  // made from the time alone.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(material.data() + 16), 16) != 1) {
    throw CoreError::message("could not draw random bytes for a Plex client identifier");
  }
  // 24 hexadecimal digits keep 96 bits of the hash.
  return hex_prefix_32(blake3_hash(material)).substr(0, 24);
}

std::string normalize_plex_server_url(std::string_view text) {
  const std::string_view trimmed = without_trailing_slashes(trim_unicode_white_space(text));
  const std::variant<WhatwgUrl, UrlError> parsed = parse_whatwg_url(trimmed);
  const WhatwgUrl* url = std::get_if<WhatwgUrl>(&parsed);
  if (url == nullptr) throw CoreError::message(std::string(kInvalidUrl));
  const bool web = url->scheme == "http" || url->scheme == "https";
  if (!web || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment) {
    throw CoreError::message(std::string(kUnacceptableUrl));
  }
  // The address as parsed and written out again is the one every request goes to.
  return std::string(without_trailing_slashes(url->href()));
}

std::vector<PlexSection> plex_music_sections(const SectionEnvelope& sections) {
  std::vector<PlexSection> music;
  for (const PlexDirectory& entry : sections.media_container.directory) {
    if (entry.type != "artist" || entry.key.empty()) continue;
    // The title is trimmed before the empty test, so a title of blanks counts as missing.
    std::string title(entry.title ? trim_unicode_white_space(*entry.title) : std::string_view());
    music.push_back({entry.key, title.empty() ? "Music" : std::move(title)});
  }
  return music;
}

PlexServer plex_verify_server(const PlexClient& client, std::string_view account_name, bool owned,
                              const std::optional<PlexResourceFacts>& resource) {
  // This request is the proof that a Plex server answers with this token and address; its error
  // leaves the function, so nothing further is asked.
  const IdentityEnvelope identity =
      plex_get_json(client, "verify server", "/identity", {}, read_identity_envelope);
  std::optional<IdentityEnvelope> root;
  try {
    root = plex_get_json(client, "read server info", "/", {}, read_identity_envelope);
  } catch (const CoreError&) {
    // The name and identifier then come from elsewhere.
  }
  // Flattens the two sources that may be absent, the "/" reply and the resource facts, so that the
  // fallbacks below can be chained with first_of.
  const std::optional<std::string> root_id =
      root ? root->media_container.machine_identifier : std::nullopt;
  const std::optional<std::string> root_name =
      root ? root->media_container.friendly_name : std::nullopt;
  const std::optional<std::string> resource_id =
      resource ? std::optional(resource->client_identifier) : std::nullopt;
  const std::optional<std::string> resource_name =
      resource ? std::optional(resource->name) : std::nullopt;

  // Not caught, unlike the "/" request: a server whose libraries cannot be listed is not offered.
  // A server with no music library does pass, with an empty list.
  const SectionEnvelope sections =
      plex_get_json(client, "list libraries", "/library/sections", {}, read_section_envelope);
  PlexServer server;
  server.server_url = client.base_url();
  server.server_name =
      first_of(root_name, resource_name).value_or(std::string("Plex Media Server"));
  // The order is /identity, then "/", then the account's resource, so the server's own word comes
  // before the account service's.
  server.server_id =
      first_of(first_of(identity.media_container.machine_identifier, root_id), resource_id)
          .value_or(std::string());
  server.username = std::string(account_name);
  server.access_token = client.token();
  server.client_id = client.client_id();
  server.sections = plex_music_sections(sections);
  server.owned = owned;
  return server;
}

PlexServer plex_manual_login(std::string_view base_url, const std::string& access_token,
                             const std::optional<std::string>& client_id,
                             const PlexNetwork& network) {
  // Trimming serves only the test; the token is sent on as it was given.
  if (trim_unicode_white_space(access_token).empty()) {
    throw CoreError::message("Plex token is required");
  }
  const std::string url = normalize_plex_server_url(base_url);
  std::string id = client_id && !trim_unicode_white_space(*client_id).empty()
                       ? *client_id
                       : new_plex_client_id();
  const PlexClient client = new_plex_api_client(url, access_token, std::move(id), network);
  // No account service is asked on this path, so the account name is a fixed text, the server
  // counts as owned and there are no resource facts to fall back on.
  return plex_verify_server(client, "Plex account", true, std::nullopt);
}

PlexHealth plex_server_health(const PlexSourceConfig& config, const PlexNetwork& network) {
  PlexHealth health;
  // Set before the request, so the answer carries the configured name whether or not the server
  // replies.
  health.server_name = config.server_name;
  // Building the client is inside the try as well, so settings it refuses with a CoreError become
  // an unreachable answer too.
  try {
    const PlexClient client =
        new_plex_api_client(config.base_url, config.access_token, config.client_id, network);
    const IdentityEnvelope identity =
        plex_get_json(client, "health check", "/identity", {}, read_identity_envelope);
    health.reachable = true;
    health.version = identity.media_container.version;
    // A reply without an identifier is still a reachable server; the configured one stands in.
    health.server_id = identity.media_container.machine_identifier.value_or(config.machine_id);
  } catch (const CoreError& error) {
    health.reachable = false;
    health.server_id = config.machine_id;
    health.error = error.what();
    log_warn(std::string("[plex] health check failed: ") + error.what());
  }
  return health;
}

PlexHealth plex_ping(const PlexNetwork& network) {
  const std::optional<PlexSourceConfig> config =
      plex_config_from_source(load_app_config().library_source);
  // reachable keeps its default of false, and no request is sent.
  if (!config) return PlexHealth{.error = "no Plex source configured"};
  return plex_server_health(*config, network);
}

}  // namespace quill::core
