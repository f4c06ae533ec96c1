#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "http_text/percent_encoding.hpp"

namespace quill::core {

using QueryPair = std::pair<std::string, std::string>;

// The characters a query component keeps besides the unreserved ones, for servers that expect
// them unescaped.
inline constexpr std::string_view kQueryComponentKept = "!()*";

// `url` followed by the pairs as a query ("?" or, when the URL has a query already, "&"), each
// name and value percent-encoded with `kept`. No pairs leave the URL as it is.
std::string with_query(std::string url, std::span<const QueryPair> pairs,
                       std::string_view kept = {});

// The text without every trailing '/'.
std::string_view without_trailing_slashes(std::string_view text) noexcept;

// The base without its trailing '/', one '/', and the path without its leading '/': a base with
// or without a slash and a path with or without one give the same URL.
std::string join_url(std::string_view base, std::string_view path);

// Whether the address (the text form of an IPv4 or IPv6 address, as a connection reports it)
// lies on this machine or a private network: loopback, the private IPv4 ranges, the shared
// address space 100.64.0.0/10 (used by VPN overlays between one's own machines), link-local
// addresses and unique local IPv6 addresses fc00::/7 (IPv4-mapped ones by their IPv4 part).
bool is_local_network_address(std::string_view address) noexcept;

}  // namespace quill::core
