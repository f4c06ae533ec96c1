#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quill::core {

// An absolute URL parsed the way browsers parse one (the WHATWG URL standard's basic parser,
// without a base URL), so that the address we store is the one a page will fetch.
//
// Every component is kept in its serialised (percent-encoded) form.
struct WhatwgUrl {
  std::string scheme;    // lower case, without ':'
  std::string username;  // may be empty
  std::string password;  // may be empty
  // Absent for URLs such as "mailto:x"; empty for "file:///x".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  // Either an opaque path ("mailto:x") or the list of segments.
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The path as it is serialised: "/a/b" (or the opaque path).
  std::string path() const;
  // The whole URL as the standard serialises it.
  std::string href() const;
};

// Why a text is not a URL. The texts are those of url_error_text.
enum class UrlError : std::uint8_t {
  EmptyHost,
  InvalidInternationalDomainName,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
};

// "empty host", "invalid international domain name", "invalid port number", "invalid IPv4
// address", "invalid IPv6 address", "invalid domain character", "relative URL without a base".
std::string_view url_error_text(UrlError error);

// Parses `input` (UTF-8; ill-formed bytes read as U+FFFD) as an absolute URL. Leading and
// trailing C0 controls and spaces are ignored, and tabs and line breaks anywhere. Any thread.
std::variant<WhatwgUrl, UrlError> parse_whatwg_url(std::string_view input);

}  // namespace quill::core
