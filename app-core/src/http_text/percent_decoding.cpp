/*
 * Decodes percent escapes in a single pass shared by both public functions, which differ only in
 * how they treat "+". Output is never scanned again, so "%2520" becomes "%20" and "%2B" stays a
 * plus even in form decoding.
 */
#include "http_text/percent_decoding.hpp"

#include "common/hex_digits.hpp"

namespace quill::core {

namespace {

std::string decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The bound keeps both digit reads inside the text; "%41" gives 4 * 16 + 1 = 65, "A".
    if (c == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

std::string form_decode(std::string_view text) {
  return decode(text, true);
}

}  // namespace quill::core
