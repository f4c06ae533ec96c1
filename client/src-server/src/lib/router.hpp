#pragma once

#include "http/http_types.hpp"
#include "lib/server_state.hpp"

namespace quill::server {

// build_remote_router as one function: the route table for a request that passed the token
// check, and that is no websocket upgrade to "/ws" (the connection takes those over).
//   "/"               GET, HEAD   303 to "/q"
//   "/api/cmd/:name"  POST        the command endpoint (Origin checked)
//   "/api/asset"      GET, HEAD   the asset endpoint
//   "/ws"             any         400 unless it is an upgrade
//   anything else     any         the front-end files
// A matched path with another method gets 405 with Allow. HEAD bodies are dropped by the
// connection, not here.
Response route_request(const RemoteServerState& state, const Request& request);

// Whether answering the request may wait on the disk or on the facade (the asset and command
// routes): such requests are answered away from the I/O threads.
bool may_block(const Request& request);

// The token check around the routes: 401 for a refused request, or nothing when the request
// may go on; `set_cookie` receives the cookie to append to the routes' response.
std::optional<TextResponse> require_remote_token(const RemoteServerState& state,
                                                 const Request& request,
                                                 std::optional<std::string>& set_cookie);

// Whether a request to "/ws" asks for the websocket protocol, and may have it (Origin).
enum class UpgradeCheck { NotUpgrade, Refused, Accepted };
UpgradeCheck check_ws_upgrade(const Request& request);

}  // namespace quill::server
