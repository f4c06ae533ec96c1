/*
 * Reads an identifier from the first of two files that has any text, with surrounding whitespace
 * removed.
 */
#include "platform/machine_id.hpp"

#include <ios>
#include <string_view>

#include "platform/file_io.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

std::optional<std::string> read_trimmed(const std::filesystem::path& file) {
  const std::optional<std::string> read = read_file(file);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto first = text.find_first_not_of(kWhitespace);
  // An empty or blank file counts as absent, just like one that cannot be read, so machine_id goes
  // on to the fallback.
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> machine_id(const std::filesystem::path& primary,
                                      const std::filesystem::path& fallback) {
  if (auto id = read_trimmed(primary)) return id;
  return read_trimmed(fallback);
}

}  // namespace quill::core
