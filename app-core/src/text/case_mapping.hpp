#pragma once

#include <string>
#include <string_view>

namespace quill::core {

// A-Z for a-z; every other byte as it is. Any thread.
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The full Unicode lower-case mapping of a text: every character by its lower-case mapping,
// U+0130 to "i" with a combining dot above, and capital sigma to final sigma at the end of a
// word. Ill-formed UTF-8 bytes become U+FFFD. Any thread.
std::string unicode_lower(std::string_view text);

}  // namespace quill::core
