/*
 * Runs the hosted sign-in with the account service in two calls that keep no state between them.
 * plex_begin_pin creates a PIN and the address of the page where the user signs in; plex_poll_pin
 * is then called with that PIN and the same client identifier until it reports authorized. Once
 * the PIN carries a token, that same call reads the account name and the resources and looks for
 * one working address per server. Account requests go through AccountService, while the servers
 * themselves are asked through probe clients.
 */
#include "source/plex/plex_sign_in.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "media_http/http_agent.hpp"
#include "source/plex/plex_client.hpp"
#include "source/plex/plex_servers.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

bool blank(std::string_view text) {
  return trim_unicode_white_space(text).empty();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal would otherwise read past the end of a shorter
  // b. Only A to Z are folded, by adding 32 ('A' 65 becomes 'a' 97), so the locale has no
  // influence.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// One command's connection to the account service.
class AccountService {
 public:
  AccountService(const PlexNetwork& network, std::string client_id)
      : base_url_(network.account_url),
        agent_(network.agent(network.account)),
        client_id_(std::move(client_id)) {}

  // The body of a request; a failed request is CoreError Plex (context, cause) and a failed
  // read CoreError Plex (read_context, cause), as is a body that does not read.
  template <class Record>
  Record fetch(const char* context, const char* read_context, std::string method,
               std::string_view path, std::span<const QueryPair> query,
               const std::optional<std::string>& token, Record (*read)(std::string_view)) const {
    HttpAgentRequest request{.method = std::move(method),
                             .url = with_query(join_url(base_url_, path), query),
                             .headers = {{"Accept", "application/json"},
                                         {"X-Plex-Client-Identifier", client_id_},
                                         {"X-Plex-Product", std::string(kPlexProduct)},
                                         {"X-Plex-Version", "1.4.1"}}};
    // The PIN requests come without a token, as none exists before the user has signed in.
    if (token) request.headers.push_back({"X-Plex-Token", *token, true});
    // Held outside the try blocks so that sending and reading can fail under different contexts.
    std::optional<HttpAgentResponse> response;
    try {
      response.emplace(agent_.send(std::move(request)));
    } catch (const CoreError& error) {
      throw CoreError::plex(context, error);
    }
    // The body is read up to kJsonBodyLimit and then parsed; transport errors and JSON errors both
    // leave as CoreError, so callers need to catch only that type.
    try {
      return read(response->read_all(kJsonBodyLimit));
    } catch (const CoreError& error) {
      throw CoreError::plex(read_context, error);
    } catch (const json::Error& error) {
      throw CoreError::plex(read_context, error);
    }
  }

  const std::string& client_id() const { return client_id_; }

 private:
  std::string base_url_;
  HttpAgent agent_;
  std::string client_id_;
};

std::string account_name(const AccountService& service, const std::string& token) {
  try {
    const AccountUser user = service.fetch("read user", "read user", "GET", "/api/v2/user", {},
                                           token, read_account_user);
    // The title is used only when username is absent; if the chosen name is empty, the fallback
    // below applies.
    const std::optional<std::string> name = user.username ? user.username : user.title;
    if (name && !name->empty()) return *name;
  } catch (const CoreError&) {
    // The name is only shown; the fallback serves.
  }
  return "Plex account";
}

std::optional<PlexServer> first_answering_connection(const AccountResource& resource,
                                                     const std::string& account_token,
                                                     const std::string& account,
                                                     const std::string& client_id,
                                                     const PlexNetwork& network) {
  // A resource's own token comes before the account's. This is a reference into the arguments,
  // both of which outlive the loop.
  const std::string& token = resource.access_token && !resource.access_token->empty()
                                 ? *resource.access_token
                                 : account_token;
  std::vector<AccountConnection> connections = resource.connections;
  // The sort is stable so that addresses of equal rank keep the order in which the service listed
  // them. It works on a copy because the resource is const.
  std::stable_sort(connections.begin(), connections.end(),
                   [](const AccountConnection& a, const AccountConnection& b) {
                     return plex_connection_rank(a) < plex_connection_rank(b);
                   });
  const PlexResourceFacts facts{resource.name, resource.client_identifier};
  for (const AccountConnection& connection : connections) {
    std::string url;
    try {
      url = normalize_plex_server_url(connection.uri);
    } catch (const CoreError&) {
      // An address that does not normalise is passed over without a log line or a request.
      continue;
    }
    try {
      const PlexClient probe = new_plex_probe_client(url, token, client_id, network);
      // The first address that verifies ends the search, so a server appears once however many
      // addresses it advertises.
      return plex_verify_server(probe, account, resource.owned, facts);
    } catch (const CoreError& error) {
      log_warn(std::string("[plex] advertised connection unavailable: ") + error.what());
    }
  }
  // Reached when the list is empty or no address verified; the caller then leaves the server out.
  return std::nullopt;
}

}  // namespace

int plex_connection_rank(const AccountConnection& connection) {
  // Tested before the other flags, so a relay comes last even when it is also marked local or uses
  // https.
  if (connection.relay) return 4;
  const bool secure = equals_ignoring_ascii_case(connection.protocol, "https") ||
                      (connection.uri.size() >= 8 && connection.uri.starts_with("https://"));
  if (connection.local) return secure ? 0 : 1;
  return secure ? 2 : 3;
}

PlexPinStart plex_begin_pin(const std::optional<std::string>& client_id,
                            const PlexNetwork& network) {
  // A blank identifier is replaced by a new one, so the identifier in use may differ from the
  // argument; the result reports the one in use.
  const AccountService service(network,
                               client_id && !blank(*client_id) ? *client_id : new_plex_client_id());
  const std::array<QueryPair, 1> strong = {QueryPair{"strong", "true"}};
  const AccountPin pin = service.fetch("start hosted sign-in", "read hosted sign-in", "POST",
                                       "/api/v2/pins", strong, std::nullopt, read_account_pin);
  // The record reader accepts a reply without these keys and leaves 0 and an empty text, so they
  // are tested here, before a sign-in address is built from them.
  if (pin.id == 0 || pin.code.empty()) {
    throw CoreError::message("Plex hosted sign-in returned an invalid PIN");
  }
  PlexPinStart start;
  start.pin_id = std::to_string(pin.id);
  start.code = pin.code;
  start.client_id = service.client_id();
  // The parameters follow '#', so they are a fragment that a browser does not send to the web
  // server. %5B and %5D are the encoded brackets of context[device][product], and the values are
  // encoded so that '&' or '=' inside them cannot split a parameter.
  start.auth_url = std::string(without_trailing_slashes(network.app_url)) +
                   "/auth#?clientID=" + percent_encode(service.client_id()) +
                   "&code=" + percent_encode(pin.code) +
                   "&context%5Bdevice%5D%5Bproduct%5D=" + percent_encode(kPlexProduct);
  // The minimum is taken in 64 bits before narrowing: 5000000000 becomes 4294967295, where a plain
  // cast would wrap to 705032704.
  start.expires_in =
      pin.expires_in
          ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*pin.expires_in, UINT32_MAX))
          : 300;
  return start;
}

PlexPinPollResult plex_poll_pin(std::string_view pin_id, std::string_view client_id,
                                const PlexNetwork& network) {
  // pin_id becomes part of the request path, so only digits pass; "" and "12/3" are refused before
  // any request.
  const bool digits = !pin_id.empty() && std::all_of(pin_id.begin(), pin_id.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || blank(client_id)) throw CoreError::message("invalid Plex PIN request");

  const AccountService service(network, std::string(client_id));
  const AccountPin pin =
      service.fetch("check hosted sign-in", "read hosted sign-in", "GET",
                    "/api/v2/pins/" + std::string(pin_id), {}, std::nullopt, read_account_pin);
  // The user has not signed in yet. This is a normal answer with authorized false, not an error,
  // and the caller may ask again.
  if (!pin.auth_token || pin.auth_token->empty()) return PlexPinPollResult{};

  const std::string& token = *pin.auth_token;
  const std::string account = account_name(service, token);
  const std::array<QueryPair, 2> include = {QueryPair{"includeHttps", "1"},
                                            QueryPair{"includeRelay", "1"}};
  // If this request fails, the error leaves the function and the caller does not learn that the
  // PIN was authorized.
  const std::vector<AccountResource> resources =
      service.fetch("discover servers", "read discovered servers", "GET", "/api/v2/resources",
                    include, token, read_account_resources);

  // Stays true even if no server answers below.
  PlexPinPollResult result{.authorized = true};
  for (const AccountResource& resource : resources) {
    if (!equals_ignoring_ascii_case(resource.product, "Plex Media Server")) continue;
    // Servers are probed one after another, so the call takes as long as all their attempts
    // together. A server that does not answer does not stop the rest.
    if (auto server =
            first_answering_connection(resource, token, account, std::string(client_id), network)) {
      result.servers.push_back(std::move(*server));
    }
  }
  return result;
}

}  // namespace quill::core
