/*
 * Maps one parsed HTTP request to one response by comparing its path, without the query, to a few
 * fixed routes; a path that matches none goes to the embedded front-end files. The token check is
 * a separate call that comes before route_request and yields either a 401 or a cookie for the
 * later response. may_block and check_ws_upgrade read only the request, so the connection can
 * choose a thread or a websocket takeover before routing. Nothing is kept here between requests.
 */
#include "lib/router.hpp"

#include <boost/beast/websocket/rfc6455.hpp>

#include "commands/remote_command.hpp"
#include "common/utf8.hpp"
#include "http_text/percent_decoding.hpp"
#include "media/asset_endpoint.hpp"
#include "remote/origin_check.hpp"
#include "remote/token_check.hpp"
#include "static_files/embedded_files.hpp"

namespace quill::server {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kCommandPrefix = "/api/cmd/";

// The view points into the request and is valid only as long as it. An absent header gives
// nullopt, a present but blank one an empty view.
std::optional<std::string_view> header(const Request& request, std::string_view name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Two Origin headers name no one origin: a request that carries more than one is refused.
bool same_origin(const Request& request) {
  // header() sees only the first match, so a second Origin has to be caught here by counting.
  if (request.count(http::field::origin) > 1) return false;
  return origin_allowed(header(request, "origin"), header(request, "host"));
}

TextResponse method_not_allowed(std::string_view allow) {
  TextResponse res{http::status::method_not_allowed, 11};
  res.set(http::field::allow, allow);
  res.content_length(0);
  return res;
}

// "/" leads to the phone's page.
TextResponse redirect_to_phone_page() {
  TextResponse res{http::status::see_other, 11};
  res.set(http::field::location, "/q");
  res.content_length(0);
  return res;
}

bool is_get_or_head(const Request& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The command runs only after method, Origin and name have passed, in that order.
Response command_route(const RemoteServerState& state, const Request& request,
                       std::string_view raw_name) {
  if (request.method() != http::verb::post) return method_not_allowed("POST");
  if (!same_origin(request)) {
    return text_response(403, std::string(kOriginRefusedText), kPlainText);
  }
  // Decoded only after the route was split on '/', so "a%2Fb" arrives as one name and becomes
  // "a/b". UTF-8 is checked afterwards because "%FF" is plain ASCII until decoded.
  const std::string name = core::percent_decode(raw_name);
  if (!core::is_valid_utf8(name)) {
    return text_response(
        400, "Invalid URL: the path parameter `name` is not valid UTF-8 after percent-decoding",
        kPlainText);
  }
  json::Value payload = command_payload(header(request, "content-type"), request.body());
  CommandResponse answer = handle_remote_command(state.dispatch, name, std::move(payload));
  return text_response(answer.status, std::move(answer.body), answer.content_type);
}

}  // namespace

std::optional<TextResponse> require_remote_token(const RemoteServerState& state,
                                                 const Request& request,
                                                 std::optional<std::string>& set_cookie) {
  const std::string_view target(request.target().data(), request.target().size());
  const TokenDecision decision = check_remote_token(
      state.token ? *state.token : std::string_view(),
      TokenRequest{target, header(request, kTokenHeader), header(request, "cookie")});
  if (!decision.accepted) return text_response(401, std::string(kInvalidLinkText));
  // Reached only on acceptance; a refusal leaves the caller's value untouched.
  set_cookie = decision.set_cookie;
  return std::nullopt;
}

// Origin is checked only for real upgrades: a plain GET with a foreign Origin is NotUpgrade, which
// route_request answers with 400, not 403.
UpgradeCheck check_ws_upgrade(const Request& request) {
  if (!boost::beast::websocket::is_upgrade(request)) return UpgradeCheck::NotUpgrade;
  if (!same_origin(request)) {
    return UpgradeCheck::Refused;
  }
  return UpgradeCheck::Accepted;
}

bool may_block(const Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  // These paths must stay in step with route_request.
  return path == "/api/asset" || path.starts_with(kCommandPrefix);
}

Response route_request(const RemoteServerState& state, const Request& request) {
  const std::string_view target(request.target().data(), request.target().size());
  // For "/api/asset?p=1" this is 10, giving path "/api/asset" and query "p=1".
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  if (path == "/") {
    if (!is_get_or_head(request)) return method_not_allowed("GET,HEAD");
    return redirect_to_phone_page();
  }
  if (path.starts_with(kCommandPrefix)) {
    const std::string_view name = path.substr(kCommandPrefix.size());
    // "/api/cmd/" and "/api/cmd/a/b" match no later route either and end at the front-end files.
    if (!name.empty() && name.find('/') == std::string_view::npos) {
      return command_route(state, request, name);
    }
  }
  if (path == "/api/asset") {
    if (!is_get_or_head(request)) return method_not_allowed("GET,HEAD");
    return handle_asset_request(request, query);
  }
  if (path == "/ws") {
    if (check_ws_upgrade(request) == UpgradeCheck::Refused) {
      return text_response(403, std::string(kOriginRefusedText), kPlainText);
    }
    return text_response(400, "expected a websocket upgrade request", kPlainText);
  }
  return serve_frontend_fallback(*state.files, request.method(), target);
}

}  // namespace quill::server
