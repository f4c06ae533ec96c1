/*
 * Turns the text of a dotenv file into name and value pairs and puts the permitted ones into the
 * process environment. The whole text is parsed first, line by line, and a line that does not
 * parse costs only itself. Loading then filters each pair by the allow list and by what the
 * environment already holds, so the first of two assignments to one name wins.
 */
#include "shell/env_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/file_io.hpp"

namespace quill::desktop {

namespace {

// The carriage return is taken off the end only, which lets files with CRLF line ends parse like
// the others.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_name(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// No value means the text is malformed and the line is dropped; an empty string is a proper value,
// as in "KEY=".
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  if (raw.front() == '\'') {
    const std::size_t end = raw.find('\'', 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view rest = trim(raw.substr(end + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    // With 'ab' the closing quote is at index 3, so 3 - 1 = 2 characters are taken from index 1.
    return std::string(raw.substr(1, end - 1));
  }
  if (raw.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        const std::string_view rest = trim(raw.substr(i + 1));
        if (!rest.empty() && rest.front() != '#') return std::nullopt;
        return value;
      }
      // Taking the next character along here keeps an escaped quote from ending the value.
      if (c == '\\' && i + 1 < raw.size()) {
        const char next = raw[++i];
        value.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
        continue;
      }
      value.push_back(c);
    }
    return std::nullopt;  // no closing quote
  }
  // The space is required: "a#b" stays whole, while "a #b" gives "a".
  if (const std::size_t comment = raw.find(" #"); comment != std::string_view::npos) {
    raw = trim(raw.substr(0, comment));
  }
  return std::string(raw);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> assignments;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    // Splits at the first equals sign, so "A=b=c" gives A the value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, equals));
    if (!is_name(name)) continue;
    std::optional<std::string> value = parse_value(line.substr(equals + 1));
    if (!value) continue;
    assignments.emplace_back(std::string(name), std::move(*value));
  }
  return assignments;
}

std::vector<std::string> load_env_file(const std::filesystem::path& directory,
                                       std::span<const std::string_view> allowed) {
  std::vector<std::string> set;
  const std::optional<std::string> content = core::read_file(directory / ".env");
  if (!content) return set;
  for (const auto& [name, value] : parse_env_text(*content)) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) continue;
    // With overwrite 0, setenv also reports success for a variable that exists and leaves it
    // alone; without this check such a name would be listed as set.
    if (std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) set.push_back(name);
  }
  return set;
}

}  // namespace quill::desktop
