/*
 * Sorts a Range header into one of four answers, going from the unit to the comma test to the
 * single range. Malformed numbers are ruled out before any comparison with the size, so only a
 * readable range can come out as unsatisfiable.
 */
#include "http_text/byte_range.hpp"

#include <algorithm>
#include <charconv>

namespace quill::core {

namespace {

// An unsigned decimal with an optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> read_position(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "5-" stops at the dash and is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest read_range_header(std::optional<std::string_view> value, std::uint64_t total) {
  constexpr std::string_view kUnit = "bytes=";
  // Ruling out empty content here also keeps total - 1 below from wrapping round.
  if (!value || total == 0 || !value->starts_with(kUnit)) return WholeContent{};
  const std::string_view spec = value->substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return SeveralRanges{};

  const auto dash = spec.find('-');
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text =
      dash == std::string_view::npos ? std::string_view() : spec.substr(dash + 1);

  if (first_text.empty()) {
    const auto suffix = read_position(last_text);
    if (!suffix) return WholeContent{};
    if (*suffix == 0) return UnsatisfiableRange{};
    // With 1000 bytes, "-200" gives 800 to 999; comparing first keeps the subtraction from going
    // below zero for "-2000".
    return ByteRange{*suffix >= total ? 0 : total - *suffix, total - 1};
  }
  const auto first = read_position(first_text);
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = read_position(last_text);
    if (!last) return WholeContent{};
  }
  if (!first) return WholeContent{};
  if (*first >= total || (last && *last < *first)) return UnsatisfiableRange{};
  // With 1000 bytes, "900-2000" is clamped to 900 to 999.
  return ByteRange{*first, last ? std::min(*last, total - 1) : total - 1};
}

}  // namespace quill::core
