/*
 * Offers two answers to bytes that may not be UTF-8: utf8_lossy replaces what it cannot decode,
 * path_text gives none.
 */
#include "text/utf8.hpp"

#include <utf8proc.h>

#include "common/utf8.hpp"

namespace quill::core {

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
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
      // Each bad byte becomes three, a growth of two, so the 8 spare bytes reserved cover four of
      // them before the string must grow.
      text += "\xEF\xBF\xBD";
      ++data;
      --left;
    }
  }
  return text;
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
  // A repaired path would name a different file.
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

}  // namespace quill::core
