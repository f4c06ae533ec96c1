#pragma once

#include <cstddef>
#include <string_view>

namespace quill::core {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. Any thread.
bool is_valid_utf8(std::string_view bytes);

// The number of characters (scalar values) of well-formed UTF-8: every byte that does not
// continue a sequence. Any thread.
inline std::size_t count_scalar_values(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace quill::core
