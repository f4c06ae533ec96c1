/*
 * Builds the input text and the expected output for tests of URL encoders.
 */
#include "support/percent_cases.hpp"

namespace quill::test {

std::string every_byte_text() {
  std::string text;
  for (int byte = 0; byte < 256; ++byte) text.push_back(static_cast<char>(byte));
  text += "B\xC3\xA4nd \xE2\x82\xAC \xF0\x9F\x8E\xA4";
  return text;
}

std::string percent_encoded(std::string_view text, const PercentEncoding& encoding) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch != '\0' && encoding.kept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else if (ch == ' ' && encoding.space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The unsigned byte keeps both indexes within 0 to 15: 0xC3 gives kHex[12] and kHex[3], so
      // "%C3". A negative char would index outside the table.
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace quill::test
