#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quill::json {

class Value;

// Appends a string literal with its length known at compile time: the plain pointer would have
// its length counted on every call wherever the append is not inlined.
template <std::size_t N>
void append_literal(std::string& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

// Appends the text as a quoted JSON string: `"` and `\` escaped, \b \t \n \f \r, every other
// byte below 0x20 as \u00xx (lower-case hex); everything else, 0x7F, `/` and non-ASCII
// included, copied unchanged.
void write_json_escaped_str(std::string& out, std::string_view text);

// Appends a finite float in the fewest significant digits that read back as the same value:
// plain notation for decimal exponents from -5 to 15 (1.0, 300.0, 0.00001), otherwise
// d.ddde±x (1e+16, 1.5e-6). NaN and the infinities are written as null.
void write_f64(std::string& out, double value);
std::string format_f64(double value);

void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);

// The {found} description of a value in decoding errors: "null", "boolean `true`",
// "integer `7`", "floating point `2.5`", "string \"text\"", "sequence", "map".
std::string describe(const Value& value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
// "unknown variant `x`, expected one of `A`, `B`, `C`" (or "`A` or `B`", or "`A`").
std::string unknown_variant_message(std::string_view name, std::span<const std::string_view> names);

// The text without the UTF-8 byte-order mark that some editors put before it.
std::string_view without_byte_order_mark(std::string_view text);

// A message of this module with every value it quotes from the input replaced by "…" (the
// string of "invalid type: string \"…\"", the number of "integer `…`" and "floating point `…`",
// the name of "unknown variant `…`" and "unknown field `…`"), for a log line about input that may
// hold a secret in the wrong place. The names of what was expected stay.
std::string redact_quoted_values(std::string_view message);

}  // namespace quill::json
