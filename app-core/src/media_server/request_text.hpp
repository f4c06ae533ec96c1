#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "media_server/http_server.hpp"

// Pure readers of the texts of a media request. Any thread.
namespace quill::core {

// A byte range to answer with 206, both ends inclusive and within the content.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
// The Range header cannot be served: 416.
struct UnsatisfiableRange {
  friend bool operator==(const UnsatisfiableRange&, const UnsatisfiableRange&) = default;
};
// monostate: no usable range, the whole content is answered.
using RangeOutcome = std::variant<std::monostate, ByteRange, UnsatisfiableRange>;

// One "bytes=" range against content of `total` bytes. Open ("5-"), closed ("3-100", the end
// clamped) and suffix ("-3") ranges are served; a start past the end, an empty suffix ("-0"),
// an end before the start ("9-3") and a range that does not parse are unsatisfiable. Another
// unit ("Bytes=", "items="), a list of several ranges and empty content give no range: the
// whole content, which a client must accept in place of the ranges.
RangeOutcome parse_byte_range(std::string_view value, std::uint64_t total);

// The value of the first header named "range" in any letter case.
std::optional<std::string> find_range_header(const HttpHeaderList& headers);

// The text in lower case when it is 1 to 64 ASCII hexadecimal digits.
std::optional<std::string> parse_file_hash_segment(std::string_view text);

// "%" and two hexadecimal digits become that byte; anything else, "+" included, stays.
std::string percent_decode(std::string_view text);

// Content type by the extension of the last path component, ASCII letters compared in lower
// case; "application/octet-stream" for none or an unknown one.
std::string_view media_content_type(std::string_view path);

// The extension of the last path component: the text after its last ".", none when there is
// no dot or the only dot is the name's first character.
std::optional<std::string_view> path_extension(std::string_view path);

}  // namespace quill::core
