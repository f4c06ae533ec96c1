/*
 * Decides whether a request carries the expected token and whether the answer should set the
 * cookie. Exempt paths leave first, then an empty expected token refuses the rest; after that the
 * candidates are cut out of the header, query and cookie and compared by tokens_equal. The query
 * is searched even when the header decides, because its presence controls the cookie. Candidates
 * are views into the request's strings, so nothing is copied until the cookie is built.
 */
#include "remote/token_check.hpp"

#include <array>

namespace quill::server {

namespace {

constexpr std::array<std::string_view, 3> kExemptPaths = {"/favicon.png", "/favicon.ico",
                                                          "/apple-touch-icon.png"};

// Tab and visible ASCII only, as a header value must be to be read as text.
bool is_visible_text(std::string_view value) {
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The raw bytes after "t=" of the first piece whose key is exactly "t"; no decoding at all.
std::optional<std::string_view> query_candidate(std::string_view query) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    // The first "t=" ends the search, even with an empty value: "x=1&t=ab&t=cd" gives "ab". A bare
    // "t" is passed over.
    if (eq != std::string_view::npos && piece.substr(0, eq) == "t") return piece.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string_view> cookie_candidate(std::string_view cookie) {
  // One unreadable byte anywhere rejects the whole Cookie header, even if it belongs to another
  // cookie.
  if (!is_visible_text(cookie)) return std::nullopt;
  while (true) {
    const std::size_t semi = cookie.find(';');
    const std::string_view piece = trim(cookie.substr(0, semi));
    const std::size_t eq = piece.find('=');
    // For "a=1; quillborant_remote=xy" the trim drops the space after the semicolon and the result
    // is "xy". Only the first "=" splits, so the value may contain more of them.
    if (eq != std::string_view::npos && piece.substr(0, eq) == kTokenCookie) {
      return piece.substr(eq + 1);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    cookie.remove_prefix(semi + 1);
  }
}

}  // namespace

bool tokens_equal(std::string_view expected, std::string_view presented) {
  if (expected.size() != presented.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // XOR is zero only for equal bytes, and OR keeps every bit once set: 'a' against 'b' leaves 3
    // in diff for good.
    diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
  }
  return diff == 0;
}

TokenDecision check_remote_token(std::string_view expected, const TokenRequest& request) {
  TokenDecision decision;
  const std::size_t question = request.target.find('?');
  // The query plays no part in the exemption: "/favicon.png?t=x" is exempt, "/favicon.png/" is
  // not.
  const std::string_view path = request.target.substr(0, question);
  for (const auto exempt : kExemptPaths) {
    if (path == exempt) {
      decision.exempt = true;
      decision.accepted = true;
      return decision;
    }
  }
  // Without this, an empty "t=" would equal an empty expected token and be accepted.
  if (expected.empty()) return decision;

  std::optional<std::string_view> query;
  if (question != std::string_view::npos) {
    query = query_candidate(request.target.substr(question + 1));
  }
  std::optional<std::string_view> header;
  // A header with unreadable bytes counts as absent, so the query and cookie decide instead.
  if (request.token_header && is_visible_text(*request.token_header)) {
    header = request.token_header;
  }

  if (header) {
    decision.accepted = tokens_equal(expected, *header);
  } else {
    const bool query_ok = query && tokens_equal(expected, *query);
    std::optional<std::string_view> cookie;
    if (request.cookie_header) cookie = cookie_candidate(*request.cookie_header);
    const bool cookie_ok = cookie && tokens_equal(expected, *cookie);
    decision.accepted = query_ok || cookie_ok;
  }
  // The cookie is built from the expected token, not from the query's text, which may differ when
  // the header or the cookie was what matched.
  if (decision.accepted && query) {
    std::string value = std::string(kTokenCookie) + "=" + std::string(expected) +
                        "; Path=/; HttpOnly; SameSite=Lax";
    // A control character would make the header invalid: leave it out then.
    bool valid = true;
    for (const unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) valid = false;
    }
    if (valid) decision.set_cookie = std::move(value);
  }
  return decision;
}

}  // namespace quill::server
