#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "source/plex/plex_network.hpp"
#include "source/plex/plex_results.hpp"
#include "source/plex/plex_servers.hpp"
#include "source/plex/plex_sign_in.hpp"

namespace quill::api::arms {

// The sign-in commands store nothing: the page keeps the sign-in's state and stores the chosen
// server with set_library_source. Their core errors are the request's (the command table
// answers them with 400).

ArmOutcome plex_begin_pin(CommandContext&, args::PlexBeginPinArgs a) {
  return CommandResult(
      core::plex_pin_start_to_value(core::plex_begin_pin(a.client_id, core::plex_network())));
}

ArmOutcome plex_poll_pin(CommandContext&, args::PlexPollPinArgs a) {
  return CommandResult(core::plex_pin_poll_result_to_value(
      core::plex_poll_pin(a.pin_id, a.client_id, core::plex_network())));
}

ArmOutcome plex_manual_login(CommandContext&, args::PlexManualLoginArgs a) {
  return CommandResult(core::plex_server_to_value(
      core::plex_manual_login(a.base_url, a.access_token, a.client_id, core::plex_network())));
}

ArmOutcome plex_ping(CommandContext&) {
  return CommandResult(core::plex_health_to_value(core::plex_ping(core::plex_network())));
}

}  // namespace quill::api::arms
