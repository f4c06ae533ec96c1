#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::server {

inline constexpr std::string_view kTokenHeader = "x-quillborant-token";
inline constexpr std::string_view kTokenCookie = "quillborant_remote";
inline constexpr std::string_view kInvalidLinkText = "remote link is not valid";

// What the check sees of a request: the path and raw query (split at the first "?"), and the
// first `x-quillborant-token` and Cookie headers when present.
struct TokenRequest {
  std::string_view target;
  std::optional<std::string_view> token_header;
  std::optional<std::string_view> cookie_header;
};

struct TokenDecision {
  bool exempt = false;    // an icon path: passed on untouched
  bool accepted = false;  // refused requests get 401 kInvalidLinkText
  // The Set-Cookie value to append to the response of an accepted request that carried `t`.
  std::optional<std::string> set_cookie;
};

// A header wins over everything: with one present, only it counts. Without one, a request is
// accepted when the `t` parameter or the cookie holds the token, so a phone that scans a new
// pairing link gets in even when it still carries the cookie of an older token; the cookie is
// then replaced. An empty expected token refuses every request that is not exempt.
TokenDecision check_remote_token(std::string_view expected, const TokenRequest& request);

// Equal length and equal bytes, looking at every byte whatever the first difference.
bool tokens_equal(std::string_view expected, std::string_view presented);

}  // namespace quill::server
