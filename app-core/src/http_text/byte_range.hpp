#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace quill::core {

// One stretch of the content, both ends inclusive and inside it: answered with 206.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
// Nothing to honour: the whole content is answered, as a client must accept in place of any
// range.
struct WholeContent {
  friend bool operator==(const WholeContent&, const WholeContent&) = default;
};
// A list of ranges ("bytes=0-1,5-6"), which would need a multipart answer.
struct SeveralRanges {
  friend bool operator==(const SeveralRanges&, const SeveralRanges&) = default;
};
// A well-formed range that the content cannot satisfy: 416.
struct UnsatisfiableRange {
  friend bool operator==(const UnsatisfiableRange&, const UnsatisfiableRange&) = default;
};
using RangeRequest = std::variant<WholeContent, ByteRange, SeveralRanges, UnsatisfiableRange>;

// Reads a Range header against content of `total` bytes. Both servers read it this way; what
// each answers to several ranges is its own choice.
//
// - No header, empty content, or a unit other than exactly "bytes=" (also "Bytes="): whole.
// - Several ranges, any "," in the value: several.
// - One range "first-last", "first-" or "first" (the end of the content), or "-suffix" (the
//   last suffix bytes); each number decimal with an optional "+". The end is clamped to the
//   content; a suffix longer than the content is the whole of it.
// - Malformed, and so whole: no number where one belongs ("bytes=", "bytes=-", "bytes=-5-"),
//   any other character (white space included), a number of more than 64 bits.
// - Unsatisfiable: a start at or past the end, a suffix of 0 bytes, an end before the start.
RangeRequest read_range_header(std::optional<std::string_view> value, std::uint64_t total);

}  // namespace quill::core
