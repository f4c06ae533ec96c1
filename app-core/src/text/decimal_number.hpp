#pragma once

#include <optional>
#include <string_view>

namespace quill::core {

// A decimal number as people write it in song and lyrics files: an optional sign, digits with
// an optional fraction ("5.", ".5" and "5.25" alike), an optional exponent. No white space, no
// words for infinity or not-a-number. None for anything else and for a value too large for a
// double. Any thread.
std::optional<double> parse_decimal_number(std::string_view text);

}  // namespace quill::core
