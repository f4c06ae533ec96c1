#pragma once

#include <string>
#include <string_view>

namespace quill::test {

// One way a client of ours writes text into a URL: the bytes it leaves as they are (every other
// byte becomes '%' and two upper-case hexadecimal digits) and whether a space becomes '+'.
// Servers read these exact forms, so each set is fixed here once and every encoder is held to it.
struct PercentEncoding {
  std::string_view name;
  std::string_view kept;
  bool space_as_plus = false;
};

// The unreserved characters of a URI: lrclib searches, media-server paths and queries.
inline constexpr PercentEncoding kUnreservedEncoding{
    "unreserved", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"};
// The media-server query components, which keep "!()*" too.
inline constexpr PercentEncoding kQueryComponentEncoding{
    "query component", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!()*"};
// The stock-video search query: no '~', a space as '+'.
inline constexpr PercentEncoding kStockQueryEncoding{
    "stock query", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._", true};

// Every byte from 0 to 255 once, then a few UTF-8 characters.
std::string every_byte_text();

// `text` written as `encoding` writes it.
std::string percent_encoded(std::string_view text, const PercentEncoding& encoding);

}  // namespace quill::test
