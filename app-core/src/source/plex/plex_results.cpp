/*
 * Encodes the command replies as JSON values and picks the Plex settings out of a library source.
 * Each public writer passes its record and table to to_value, which runs the encoder; a poll
 * result nests its servers through kServer, and those their sections through kSection. The keys in
 * the tables are what readers of the replies see, so renaming one changes the reply.
 */
#include "source/plex/plex_results.hpp"

#include "json/record.hpp"
#include "json/writer.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;

constexpr auto kSection = json::record("PlexSection",  //
                                       field("id", P::Required, &PlexSection::id),
                                       field("title", P::Required, &PlexSection::title));

// The value holds the access token as plain text, so it should not be logged or shown whole.
constexpr auto kServer =
    json::record("PlexServer",  //
                 field("server_url", P::Required, &PlexServer::server_url),
                 field("server_name", P::Required, &PlexServer::server_name),
                 field("server_id", P::Required, &PlexServer::server_id),
                 field("username", P::Required, &PlexServer::username),
                 field("access_token", P::Required, &PlexServer::access_token),
                 field("client_id", P::Required, &PlexServer::client_id),
                 field("sections", P::Required, &PlexServer::sections, kSection),
                 field("owned", P::Required, &PlexServer::owned));

// client_id goes back to the caller because plex_poll_pin takes it again together with pin_id.
constexpr auto kPinStart =
    json::record("PlexPinStart",  //
                 field("pin_id", P::Required, &PlexPinStart::pin_id),
                 field("code", P::Required, &PlexPinStart::code),
                 field("client_id", P::Required, &PlexPinStart::client_id),
                 field("auth_url", P::Required, &PlexPinStart::auth_url),
                 field("expires_in", P::Required, &PlexPinStart::expires_in));

// authorized tells an unfinished sign-in from a finished one in which no server answered, as
// servers is empty in both.
constexpr auto kPollResult =
    json::record("PlexPinPollResult",  //
                 field("authorized", P::Required, &PlexPinPollResult::authorized),
                 field("servers", P::Required, &PlexPinPollResult::servers, kServer));

// A failed check has the same five keys as a successful one, so readers can tell the two apart by
// reachable alone.
constexpr auto kHealth = json::record("PlexHealth",  //
                                      field("reachable", P::Required, &PlexHealth::reachable),
                                      field("server_name", P::Required, &PlexHealth::server_name),
                                      field("version", P::Required, &PlexHealth::version),
                                      field("server_id", P::Required, &PlexHealth::server_id),
                                      field("error", P::Required, &PlexHealth::error));

template <class Table, class Record>
json::Value to_value(const Table& table, const Record& record) {
  return json::encode_value([&](json::Encoder& out) { table.write(out, record); });
}

}  // namespace

std::optional<PlexSourceConfig> plex_config_from_source(
    const std::optional<LibrarySource>& source) {
  if (!source) return std::nullopt;
  // The pointer is null when the source is of another kind. Returning a copy keeps the result
  // valid after the source is gone.
  if (const auto* plex = source->as<LibrarySource::Plex>()) return *plex;
  return std::nullopt;
}

json::Value plex_server_to_value(const PlexServer& server) {
  return to_value(kServer, server);
}

json::Value plex_pin_start_to_value(const PlexPinStart& start) {
  return to_value(kPinStart, start);
}

json::Value plex_pin_poll_result_to_value(const PlexPinPollResult& result) {
  return to_value(kPollResult, result);
}

json::Value plex_health_to_value(const PlexHealth& health) {
  return to_value(kHealth, health);
}

}  // namespace quill::core
