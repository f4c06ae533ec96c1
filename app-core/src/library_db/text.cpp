#include "library_db/text.hpp"

#include <utf8proc.h>

#include <iostream>

#include "json/format.hpp"

namespace quill::core {

namespace {

bool is_unicode_space(utf8proc_int32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (json::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(data, left, &c);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      ++data;
      --left;
      continue;
    }
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    data += n;
    left -= n;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::optional<std::string> path_text(const std::filesystem::path& path) {
  if (!json::is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

std::string_view trim_unicode_space(std::string_view text) {
  // Works on valid UTF-8; stops at the first byte that does not decode.
  auto decode_at = [&](std::size_t at, utf8proc_int32_t& c) {
    return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &c);
  };
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = decode_at(begin, c);
    if (n <= 0 || !is_unicode_space(c)) break;
    begin += static_cast<std::size_t>(n);
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = decode_at(start, c);
    if (n <= 0 || start + static_cast<std::size_t>(n) != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void log_library(std::string_view message) { std::cerr << "[library] " << message << '\n'; }

}  // namespace quill::core
