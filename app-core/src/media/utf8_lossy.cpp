/*
 * Copies well-formed UTF-8 unchanged and puts U+FFFD in place of each byte at which no valid
 * sequence starts.
 */
#include "media/utf8_lossy.hpp"

#include <utf8proc.h>

namespace quill::core {

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(data, left, &codepoint);
    if (n > 0) {
      text.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      data += n;
      left -= n;
    } else {
      // Only one byte is skipped, so "\xFFa" gives U+FFFD and then "a".
      text += "\xEF\xBF\xBD";
      ++data;
      --left;
    }
  }
  return text;
}

}  // namespace quill::core
