#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "source/plex/plex_network.hpp"
#include "source/plex/plex_records.hpp"
#include "source/plex/plex_results.hpp"

namespace quill::core {

// Starts a hosted sign-in: asks the account service for a PIN and builds the sign-in page's
// address for its code. A blank or absent client identifier is replaced by a new one. Throws
// CoreError Plex "start hosted sign-in" / "read hosted sign-in", or "Plex hosted sign-in
// returned an invalid PIN". Blocking; keeps no state.
PlexPinStart plex_begin_pin(const std::optional<std::string>& client_id,
                            const PlexNetwork& network);

// Asks whether the PIN has been approved; once it has, reads the account's name and resources
// and verifies the first answering connection of every media server, one after another.
// Throws "invalid Plex PIN request" (before any request) for a pin id that is not decimal
// digits or a blank client identifier, and CoreError Plex "check hosted sign-in", "read hosted
// sign-in", "discover servers" or "read discovered servers". Blocking; keeps no state.
PlexPinPollResult plex_poll_pin(std::string_view pin_id, std::string_view client_id,
                                const PlexNetwork& network);

// The order in which a server's connections are tried: 0 secure and local, 1 plain and local,
// 2 secure and remote, 3 plain and remote, 4 relay.
int plex_connection_rank(const AccountConnection& connection);

}  // namespace quill::core
