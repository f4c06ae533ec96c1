#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/plex/plex_client.hpp"
#include "source/plex/plex_network.hpp"
#include "source/plex/plex_records.hpp"
#include "source/plex/plex_results.hpp"

namespace quill::core {

// 24 lower-case hexadecimal characters that present this installation to Plex: BLAKE3 of the
// time in nanoseconds and 16 random bytes. Any thread.
std::string new_plex_client_id();

// A server address as typed or advertised: white space around it and every trailing '/' are
// removed, and it must be an absolute http(s) URL with a host and without user name, password,
// query or fragment (a bare '?' or '#' counts). Gives the parsed URL written out again, without
// trailing '/'. Throws CoreError "Enter a valid Plex server URL" when it does not parse, and
// "Plex server URL must be an http(s) URL without credentials or query parameters" otherwise.
std::string normalize_plex_server_url(std::string_view text);

// What the account service says of the resource behind an advertised address.
struct PlexResourceFacts {
  std::string name;
  std::string client_identifier;
};

// Asks the server of `client` for its identity, its name and its libraries. The result names
// the client's URL, token and client identifier. Throws CoreError Plex "verify server" or
// "list libraries"; a failing "/" request only loses the name it would give. Blocking.
PlexServer plex_verify_server(const PlexClient& client, std::string_view account_name, bool owned,
                              const std::optional<PlexResourceFacts>& resource);

// The sections of type "artist" with a key, in the server's order; blank titles read "Music".
std::vector<PlexSection> plex_music_sections(const SectionEnvelope& sections);

// A server typed by hand: the token must not be blank ("Plex token is required", checked
// first), the URL must normalise, and the server must verify with the API client. A blank or
// absent client identifier is replaced by a new one. Blocking.
PlexServer plex_manual_login(std::string_view base_url, const std::string& access_token,
                             const std::optional<std::string>& client_id,
                             const PlexNetwork& network);

// The health of the Plex source in the saved settings: an identity request to its server.
// Never throws; every failure is part of the answer. Blocking.
PlexHealth plex_ping(const PlexNetwork& network);
PlexHealth plex_server_health(const PlexSourceConfig& config, const PlexNetwork& network);

}  // namespace quill::core
