#pragma once

#include <optional>
#include <string_view>

namespace quill::server {

inline constexpr std::string_view kOriginRefusedText = "cross-origin requests are not allowed";

// A page of another site must not drive the server through a paired phone's browser: a state-
// changing request passes only without an Origin header or with the server's own origin,
// "http://" and the Host the request was sent to.
bool origin_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> host);

}  // namespace quill::server
