#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"

namespace quill::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object, Invalid };

struct Number {
  enum class Type : std::uint8_t { UInt, Int, Float };
  Type type = Type::UInt;
  std::uint64_t u = 0;  // UInt
  std::int64_t i = 0;   // Int (always negative)
  double f = 0;         // Float
};

// A pull reader over one JSON input, either text (TextDecoder) or a parsed value
// (ValueDecoder). Record decoders are written once against this interface (see fields.hpp);
// the two readers differ only where the two forms must: text errors carry positions, a
// repeated key is an error only in text, surplus array elements are "trailing characters" in
// text and an "invalid length" in a value.
class Decoder {
 public:
  virtual ~Decoder() = default;

  // Kind of the next value. Invalid when no value can start here (text: another byte, or
  // the end of the input); invalid_type() then reports the syntax error.
  virtual Kind peek() = 0;

  // Each read requires peek() to have given the matching kind.
  virtual void read_null() = 0;
  virtual bool read_bool() = 0;
  virtual Number read_number() = 0;
  virtual std::string read_string() = 0;

  // Arrays: begin_array(); while (next_element()) read one value; end_array().
  // end_array() may also be called before the elements run out: it then fails unless the
  // array ends there.
  virtual void begin_array() = 0;
  virtual bool next_element() = 0;
  virtual void end_array() = 0;

  // Objects: begin_object(); while (next_key(key)) read or skip its value; end_object().
  virtual void begin_object() = 0;
  virtual bool next_key(std::string& key) = 0;
  virtual void end_object() = 0;

  // Passes over the next value (text: checked for well-formedness, without nesting limit).
  virtual void skip_value() = 0;
  // The next value as a Value (text: counted against the nesting limit; last of repeated keys).
  virtual Value capture_value() = 0;

  // Enumeration without data: a string naming the variant, or an object whose single member
  // has the name as key and null as value. Returns the index into names.
  virtual std::size_t read_unit_variant(std::span<const std::string_view> names) = 0;

  // An error where reading stopped (text) or without position (value).
  virtual Error error(std::string message) const = 0;
  // "invalid type: {found}, expected {what}" for the next value (text consumes a scalar to
  // describe it); a syntax error when no value starts here.
  virtual Error invalid_type(std::string_view expected) = 0;
  // "duplicate field `key`", positioned after the key just read.
  virtual Error duplicate_field(std::string_view key) const = 0;
  // Positions an error raised while decoding captured values, as if raised here.
  virtual Error locate(const Error& error) const = 0;
};

}  // namespace quill::json
