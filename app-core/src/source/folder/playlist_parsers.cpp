/*
 * Turns playlist text into entry strings, and an entry string into a path on disk. Both parsers
 * cut their text with the same line splitter and return owned strings, so their results outlive
 * the text; neither touches the file system. An entry then goes singly through
 * `resolve_playlist_entry`, which strips quotes, settles relative paths against a base folder and
 * leaves the look-up on disk to `locate_file`. No state is kept between calls.
 */
#include "source/folder/playlist_parsers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "text/white_space.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Lines split at line feeds, each trimmed of white space (which also takes the carriage return
// of a CR LF break).
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. Empty text, or a line feed at the very
  // end, gives an empty last line, which both callers skip.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    lines.push_back(trim_unicode_white_space(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// "file<n>" in any ASCII case with an optional '+' before the digits; gives n.
std::optional<std::uint64_t> pls_file_number(std::string_view key) {
  // Four letters and at least one more character, so `front()` below has something to read.
  if (key.size() < 5) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "file"[i]) return std::nullopt;
  }
  std::string_view digits = key.substr(4);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number beyond 64 bits is refused here: "File18446744073709551616" gives none, while
  // "File007" gives 7.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::vector<std::string> m3u_entries(std::string_view text) {
  std::vector<std::string> entries;
  for (std::string_view line : trimmed_lines(text)) {
    while (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    if (line.empty() || line.front() == '#') continue;
    entries.emplace_back(line);
  }
  return entries;
}

std::vector<std::string> pls_entries(std::string_view text) {
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  for (const std::string_view line : trimmed_lines(text)) {
    // Only the first equals sign splits, so "File1=a=b.mp3" has the value "a=b.mp3".
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto number = pls_file_number(line.substr(0, equals));
    const std::string_view value = line.substr(equals + 1);
    if (!number || trim_unicode_white_space(value).empty()) continue;
    numbered.emplace_back(*number, value);
  }
  // Sorted as numbers, not text: File2 comes before File10, and gaps in the numbering do not
  // matter.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> entries;
  entries.reserve(numbered.size());
  for (auto& [number, value] : numbered) entries.push_back(std::move(value));
  return entries;
}

std::optional<std::filesystem::path> resolve_playlist_entry(
    const std::filesystem::path& base_folder, std::string_view entry) {
  std::string_view text = trim_unicode_white_space(entry);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::filesystem::path path(text);
  if (!path.is_absolute()) {
    if (text.find("://") != std::string_view::npos) return std::nullopt;
    path = base_folder / path;
  }
  return locate_file(path);
}

std::optional<std::filesystem::path> locate_file(const std::filesystem::path& path) {
  std::error_code error;
  // Links and dot segments are resolved, so different spellings of one file give the same path.
  auto canonical = std::filesystem::canonical(path, error);
  if (!error) return canonical;
  // Behind a folder that cannot be searched the file may well be there: its songs are kept,
  // and the written form still finds them.
  if (error == std::errc::permission_denied) return path.lexically_normal();
  return std::nullopt;
}

}  // namespace quill::core
