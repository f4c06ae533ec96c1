/*
 * Encodes text byte by byte for URLs and form values. Both public functions run the same loop with
 * their own set of unescaped marks, and escapes are written by append_percent_encoded. Multi-byte
 * characters are escaped one byte at a time.
 */
#include "http_text/percent_encoding.hpp"

namespace quill::core {

namespace {

bool is_ascii_alphanumeric(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_in(std::string_view set, char c) noexcept {
  // NUL is refused even if the set contains it, so it always ends up escaped.
  return c != '\0' && set.find(c) != std::string_view::npos;
}

std::string encode(std::string_view text, std::string_view marks, std::string_view kept,
                   bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_ascii_alphanumeric(c) || is_in(marks, c) || is_in(kept, c)) {
      out.push_back(c);
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      // The cast keeps bytes from 0x80 up from turning negative, so both nibbles index kHex within
      // 0 to 15.
      append_percent_encoded(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

std::string percent_encode(std::string_view text, std::string_view kept) {
  return encode(text, "-._~", kept, false);
}

std::string form_encode(std::string_view text) {
  return encode(text, "-._", {}, true);
}

}  // namespace quill::core
