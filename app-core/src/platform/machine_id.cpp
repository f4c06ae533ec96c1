#include "platform/machine_id.hpp"

#include <fstream>
#include <ios>
#include <iterator>
#include <string_view>

namespace quill::core {

namespace {

constexpr std::string_view kWhitespace = " \t\n\v\f\r";

std::optional<std::string> read_trimmed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // libstdc++ reports a failed read(2), e.g. on a directory, by throwing from the stream buffer.
    return std::nullopt;
  }
  const auto first = text.find_first_not_of(kWhitespace);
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
