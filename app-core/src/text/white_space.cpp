/*
 * Trims and splits text at Unicode white space without changing or copying its bytes. One decoder
 * reads the UTF-8 forward a character at a time, and a backward helper finds the character that
 * ends at a given offset and hands it to the same decoder. Both report broken bytes as something
 * other than white space, which stops a trim and keeps those bytes inside a piece. The results are
 * views into the caller's text, so that text must outlive them.
 */
#include "text/white_space.hpp"

#include <cstddef>
#include <cstdint>

namespace quill::core {

namespace {

// Decodes one well-formed UTF-8 sequence at `pos`; anything else reads as a single byte that
// is not white space, so that trimming never cuts into broken text.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// `pos` must be below the size, as the lead byte is read unchecked. Leads 0xC0 and 0xC1 are left
// out because they could only start overlong forms.
Decoded decode_at(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  const std::size_t left = text.size() - pos;
  const auto continuation = [&](std::size_t i) { return (byte(pos + i) & 0xC0) == 0x80; };
  if (lead < 0x80) return {lead, 1};
  if (lead >= 0xC2 && lead < 0xE0 && left >= 2 && continuation(1)) {
    return {static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(pos + 1) & 0x3F)), 2};
  }
  if (lead >= 0xE0 && lead < 0xF0 && left >= 3 && continuation(1) && continuation(2)) {
    const char32_t cp =
        ((lead & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    // Refuses overlong forms and UTF-16 surrogates, which fit the bit pattern but are not valid
    // UTF-8.
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  }
  if (lead >= 0xF0 && lead < 0xF5 && left >= 4 && continuation(1) && continuation(2) &&
      continuation(3)) {
    const char32_t cp = ((lead & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) |
                        ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  return {0xFFFD, 1};
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
  // `end` must be above 0. Steps back over at most three continuation bytes to a possible lead
  // byte: for E3 80 80 (U+3000) it moves two bytes and decodes a length of 3.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Decoded d = decode_at(text, start);
  // The decoded character must reach exactly to `end`. In "A" followed by a stray 0x80, the "A"
  // decodes with length 1 while 2 bytes were spanned, so the stray byte is kept.
  if (d.length != end - start) return 0;
  return is_unicode_white_space(d.code_point) ? d.length : 0;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start_unicode_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!is_unicode_white_space(d.code_point)) break;
    begin += d.length;
  }
  return text.substr(begin);
}

std::string_view trim_end_unicode_white_space(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  return trim_end_unicode_white_space(trim_start_unicode_white_space(text));
}

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    if (is_unicode_white_space(d.code_point)) {
      // With two blanks in a row `start` already equals `pos` at the second one, so no empty piece
      // is added.
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + d.length;
    }
    pos += d.length;
  }
  // The last piece has no white space after it to close it; after trailing white space `start`
  // equals the size and nothing is added.
  if (pos > start) pieces.push_back(text.substr(start, pos - start));
  return pieces;
}

}  // namespace quill::core
