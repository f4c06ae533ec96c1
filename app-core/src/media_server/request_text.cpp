#include "media_server/request_text.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace quill::core {

namespace {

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned decimal with an optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> parse_position(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kContentTypes = {{
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"flac", "audio/flac"},
    {"mp4", "video/mp4"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"json", "application/json"},
}};

}  // namespace

RangeOutcome parse_byte_range(std::string_view value, std::uint64_t total) {
  constexpr std::string_view kUnit = "bytes=";
  if (total == 0 || !value.starts_with(kUnit)) return std::monostate{};
  const std::string_view spec = value.substr(kUnit.size());
  // Several ranges would need a multipart answer; the whole content serves them all.
  if (spec.find(',') != std::string_view::npos) return std::monostate{};

  const auto dash = spec.find('-');
  const std::string_view first_text = spec.substr(0, dash);
  const std::optional<std::string_view> last_text =
      dash == std::string_view::npos ? std::nullopt
                                     : std::optional<std::string_view>(spec.substr(dash + 1));

  if (first_text.empty()) {
    const auto suffix = last_text ? parse_position(*last_text) : std::nullopt;
    if (!suffix || *suffix == 0) return UnsatisfiableRange{};
    return ByteRange{*suffix >= total ? 0 : total - *suffix, total - 1};
  }
  const auto first = parse_position(first_text);
  if (!first || *first > total - 1) return UnsatisfiableRange{};
  if (!last_text || last_text->empty()) return ByteRange{*first, total - 1};
  const auto last = parse_position(*last_text);
  if (!last || *last < *first) return UnsatisfiableRange{};
  return ByteRange{*first, std::min(*last, total - 1)};
}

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
    if (hex_value(c) < 0) return std::nullopt;
    lower.push_back(ascii_lower(c));
  }
  return lower;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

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
