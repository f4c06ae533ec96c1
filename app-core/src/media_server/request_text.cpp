/*
 * Reads the small texts of a media request: the Range header, the file hash, and the content type
 * that a path's extension stands for. Letter case is ignored throughout by way of ascii_lower, and
 * media_content_type builds on path_extension. Nothing here keeps state.
 */
#include "media_server/request_text.hpp"

#include <array>
#include <utility>

#include "common/hex_digits.hpp"

namespace quill::core {

namespace {

// Unlike std::tolower this does not depend on the locale, and it leaves bytes outside "A" to "Z"
// as they are.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The count must match the entries: a larger one would add pairs with an empty extension, which a
// name ending in a dot, such as "song.", would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes = {{
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    // An M4V file is an MP4 file; the page plays a song's own M4V video as it stands.
    {"m4v", "video/mp4"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"json", "application/json"},
}};

}  // namespace

std::optional<std::string> find_range_header(const HttpHeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (ascii_iequals(name, "range")) return value;
  }
  return std::nullopt;
}

std::optional<std::string> parse_file_hash_segment(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string lower;
  lower.reserve(text.size());
  for (const char c : text) {
    if (!is_hex_digit(c)) return std::nullopt;
    lower.push_back(ascii_lower(c));
  }
  return lower;
}

// The folders are cut off first, so "a.d/song" has no extension. "b.tar.gz" gives "gz", ".mp3"
// gives none, and "song." gives an empty extension rather than none. The result points into `path`
// and must not outlive its text.
std::optional<std::string_view> path_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view media_content_type(std::string_view path) {
  const auto extension = path_extension(path);
  if (extension) {
    for (const auto& [known, type] : kContentTypes) {
      if (ascii_iequals(*extension, known)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace quill::core
