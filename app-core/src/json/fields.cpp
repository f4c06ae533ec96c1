/*
 * Turns the value a Decoder stands on into C++ scalars, maps, records and tagged records, throwing
 * an error that names what was expected when the kind, range or set of fields does not fit. Record
 * readers pass their callback a field index and a decoder standing on that field's value, so the
 * callback has to consume that one value before the walk goes on. Tagged records take two passes:
 * read_tagged copies the members beside the tag, then TaggedFields::read decodes those copies
 * through a ValueDecoder each. Errors from the second pass are handed back to the outer decoder
 * through locate.
 */
#include "json/fields.hpp"

#include <cmath>
#include <limits>

#include "json/format.hpp"
#include "json/value_decoder.hpp"

namespace quill::json {

std::string read_text(Decoder& d) {
  if (d.peek() != Kind::String) throw d.invalid_type("a string");
  return d.read_string();
}

// The path is built straight from the decoded string: it is neither normalised nor looked up on
// disk.
std::filesystem::path read_path(Decoder& d) {
  if (d.peek() != Kind::String) throw d.invalid_type("path string");
  return std::filesystem::path(d.read_string());
}

bool read_bool(Decoder& d) {
  if (d.peek() != Kind::Bool) throw d.invalid_type("a boolean");
  return d.read_bool();
}

// A whole number outside the range is an invalid value, while a fractional one is an invalid type.
// With a max of 255, 300 gives "invalid value: integer `300`, expected u8" and 2.5 gives "invalid
// type: floating point `2.5`, expected u8".
std::uint64_t read_unsigned(Decoder& d, std::uint64_t max, std::string_view type) {
  if (d.peek() != Kind::Number) throw d.invalid_type(type);
  const Number n = d.read_number();
  switch (n.type) {
    case Number::Type::UInt:
      if (n.u > max) throw d.error(invalid_value_message(describe_unsigned(n.u), type));
      return n.u;
    // Refused without looking at the number, so this relies on the decoder handing out
    // non-negative integers as UInt.
    case Number::Type::Int:
      throw d.error(invalid_value_message(describe_signed(n.i), type));
    case Number::Type::Float:
      break;
  }
  throw d.error(invalid_type_message(describe_float(n.f), type));
}

// Each bound is tested in one branch only: UInt against max, Int against min. An Int above max
// would pass, so this too relies on Int meaning a negative number.
std::int64_t read_signed(Decoder& d, std::int64_t min, std::int64_t max, std::string_view type) {
  if (d.peek() != Kind::Number) throw d.invalid_type(type);
  const Number n = d.read_number();
  switch (n.type) {
    case Number::Type::UInt:
      // Comparing as unsigned keeps large values from wrapping to negative before the test; max
      // itself must not be negative. For i32, 3000000000 is above 2147483647 and is refused here.
      if (n.u > static_cast<std::uint64_t>(max)) {
        throw d.error(invalid_value_message(describe_unsigned(n.u), type));
      }
      return static_cast<std::int64_t>(n.u);
    case Number::Type::Int:
      if (n.i < min) throw d.error(invalid_value_message(describe_signed(n.i), type));
      return n.i;
    case Number::Type::Float:
      break;
  }
  throw d.error(invalid_type_message(describe_float(n.f), type));
}

std::uint64_t read_u64(Decoder& d) {
  return read_unsigned(d, std::numeric_limits<std::uint64_t>::max(), kU64);
}
// The limit follows the platform's std::size_t, although the result is always carried in 64 bits.
std::uint64_t read_usize(Decoder& d) {
  return read_unsigned(d, std::numeric_limits<std::size_t>::max(), kUsize);
}
// The narrowing cast here and in the smaller widths loses nothing, because read_unsigned has
// already refused anything above the type's maximum.
std::uint32_t read_u32(Decoder& d) {
  return static_cast<std::uint32_t>(
      read_unsigned(d, std::numeric_limits<std::uint32_t>::max(), kU32));
}
std::uint16_t read_u16(Decoder& d) {
  return static_cast<std::uint16_t>(
      read_unsigned(d, std::numeric_limits<std::uint16_t>::max(), kU16));
}
std::uint8_t read_u8(Decoder& d) {
  return static_cast<std::uint8_t>(read_unsigned(d, std::numeric_limits<std::uint8_t>::max(), kU8));
}
std::int64_t read_i64(Decoder& d) {
  return read_signed(d, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), kI64);
}
std::int32_t read_i32(Decoder& d) {
  return static_cast<std::int32_t>(read_signed(d, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), kI32));
}

namespace {

// Integers are accepted and converted, so 3 reads as 3.0. Above 2^53 a double cannot hold every
// integer, and such values are rounded.
double read_float(Decoder& d, std::string_view type) {
  if (d.peek() != Kind::Number) throw d.invalid_type(type);
  const Number n = d.read_number();
  switch (n.type) {
    case Number::Type::UInt:
      return static_cast<double>(n.u);
    case Number::Type::Int:
      return static_cast<double>(n.i);
    case Number::Type::Float:
      break;
  }
  return n.f;
}

// The prefix brings its own separator, a space or "::", because the name is appended directly:
// "struct " and "Song" with 3 give "struct Song with 3 elements".
std::string record_length_expectation(std::string_view prefix, std::string_view name,
                                      std::size_t count) {
  std::string out(prefix);
  out.append(name).append(" with ").append(std::to_string(count));
  out.append(count == 1 ? " element" : " elements");
  return out;
}

std::string sequence_length_expectation(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// Returns fields.size() when no field matches, which callers test as "not found". The check for an
// empty alias keeps an empty JSON key from matching every field that has no second key.
std::size_t field_index(std::span<const Field> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
  }
  return fields.size();
}

// The wording depends on the number of fields: one is named alone, two are joined by "or", more
// are listed after "one of". Aliases are not listed.
std::string unknown_field_message(std::string_view key, std::span<const Field> fields) {
  std::string out = "unknown field `";
  out.append(key).append("`, ");
  if (fields.empty()) return out + "there are no fields";
  out.append("expected ");
  if (fields.size() == 2) {
    return out.append("`").append(fields[0].name).append("` or `").append(fields[1].name) + "`";
  }
  if (fields.size() > 2) out.append("one of ");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append("`").append(fields[i].name).append("`");
  }
  return out;
}

}  // namespace

double read_f64(Decoder& d) {
  return read_float(d, kF64);
}
float read_f32(Decoder& d) {
  return static_cast<float>(read_float(d, kF32));
}

// Repeated keys are not detected here; each entry goes to on_entry, which decides what a repeat
// means. The key is moved out on each round, so next_key has to fill it afresh.
void read_map(Decoder& d, core::FunctionRef<void(std::string&&, Decoder&)> on_entry) {
  if (d.peek() != Kind::Object) throw d.invalid_type("a map");
  d.begin_object();
  std::string key;
  while (d.next_key(key)) on_entry(std::move(key), d);
  d.end_object();
}

void read_record(Decoder& d, const RecordShape& shape,
                 core::FunctionRef<void(std::size_t, Decoder&)> read_field) {
  const std::size_t count = shape.fields.size();
  const Kind kind = d.peek();
  if (kind == Kind::Object) {
    std::vector<bool> seen(count, false);
    d.begin_object();
    std::string key;
    while (d.next_key(key)) {
      // An unknown key still has a value behind it. Unless the shape denies such keys, the value
      // must be skipped, or next_key would start in the wrong place.
      const std::size_t index = field_index(shape.fields, key);
      if (index == count) {
        if (shape.deny_unknown_fields) throw d.error(unknown_field_message(key, shape.fields));
        d.skip_value();
        continue;
      }
      // A field given twice, also under its alias, is named by its own key.
      if (seen[index]) throw d.duplicate_field(shape.fields[index].name);
      seen[index] = true;
      read_field(index, d);
    }
    d.end_object();
    // Absence can only be judged once the object has ended, since keys come in any order. Optional
    // and Defaulted fields are left untouched, so they keep what the caller put there.
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen[i] && shape.fields[i].presence == Presence::Required) {
        throw d.error(missing_field_message(shape.fields[i].name));
      }
    }
    return;
  }
  if (kind == Kind::Array) {
    d.begin_array();
    // The bound is tested before next_element, so no element beyond the last field is fetched
    // here; a surplus one is left for end_array to deal with.
    std::size_t index = 0;
    while (index < count && d.next_element()) read_field(index++, d);
    // Missing trailing elements take their defaults up to the first field that has none.
    for (std::size_t i = index; i < count; ++i) {
      // Position is all that identifies an element, so Optional is as strict as Required here.
      // With Required, Defaulted, Required and one element given, index 1 is passed over and the
      // error reports length 2.
      if (shape.fields[i].presence != Presence::Defaulted) {
        d.end_array();
        throw d.error(
            invalid_length_message(i, record_length_expectation("struct ", shape.name, count)));
      }
    }
    d.end_array();
    return;
  }
  throw d.invalid_type(std::string("struct ").append(shape.name));
}

// Errors are thrown as plain Error because the copies are read apart from the outer decoder;
// read_tagged catches them and passes them to locate.
void TaggedFields::read(std::string_view variant_name, std::span<const Field> fields,
                        core::FunctionRef<void(std::size_t, Decoder&)> read_field) const {
  const std::size_t count = fields.size();
  if (from_array_) {
    if (count == 0 && !elements_.empty()) {
      throw Error(invalid_length_message(elements_.size(), sequence_length_expectation(0)));
    }
    std::size_t index = 0;
    for (; index < count && index < elements_.size(); ++index) {
      ValueDecoder element(elements_[index]);
      read_field(index, element);
    }
    for (std::size_t i = index; i < count; ++i) {
      // Only Required fails here, unlike the array form of read_record, where a missing Optional
      // fails too. One element for two required fields gives "invalid length 1, expected struct
      // variant SongOrigin::Plex with 2 elements".
      if (fields[i].presence == Presence::Required) {
        std::string variant("struct variant ");
        variant.append(type_name_).append("::");
        throw Error(
            invalid_length_message(index, record_length_expectation(variant, variant_name, count)));
      }
    }
    // Tested after the fields have been read, so a bad element is reported before a surplus one.
    if (elements_.size() > count) {
      throw Error(invalid_length_message(elements_.size(), sequence_length_expectation(count)));
    }
    return;
  }
  if (count == 0) return;
  std::vector<bool> seen(count, false);
  for (const auto& [key, value] : members_) {
    const std::size_t index = field_index(fields, key);
    // Members that the variant does not know are ignored; this form has no switch to deny them.
    if (index == count) continue;
    if (seen[index]) throw Error(duplicate_field_message(fields[index].name));
    seen[index] = true;
    ValueDecoder member(value);
    read_field(index, member);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) {
      throw Error(missing_field_message(fields[i].name));
    }
  }
}

void read_tagged(Decoder& d, const TaggedShape& shape,
                 core::FunctionRef<void(std::size_t, const TaggedFields&)> on_variant) {
  // Maps the tag text to its position in shape.variants. With an open tag, an unmatched text gives
  // the index in shape.other instead of an error.
  auto read_tag = [&]() -> std::size_t {
    if (d.peek() != Kind::String)
      throw d.invalid_type(shape.other ? "a string" : "variant identifier");
    const std::string name = d.read_string();
    for (std::size_t i = 0; i < shape.variants.size(); ++i) {
      if (shape.variants[i] == name) return i;
    }
    if (shape.other) return *shape.other;
    throw d.error(unknown_variant_message(name, shape.variants));
  };

  TaggedFields fields;
  fields.type_name_ = shape.type_name;
  std::optional<std::size_t> variant;
  const Kind kind = d.peek();
  if (kind == Kind::Object) {
    d.begin_object();
    std::string key;
    while (d.next_key(key)) {
      if (key == shape.tag_key) {
        // Refused before the second tag is read, so a repeat fails even when both tags agree.
        if (variant) throw d.duplicate_field(key);
        variant = read_tag();
      } else {
        // The tag may still follow, as in {"item_id":7,"kind":"plex"}, so which field table
        // applies is not yet known and the value is kept undecoded. Repeated keys are stored too;
        // TaggedFields::read finds them if the variant has that field.
        Value copy = d.capture_value();
        fields.members_.emplace_back(std::move(key), std::move(copy));
      }
    }
    d.end_object();
    if (!variant) throw d.error(missing_field_message(shape.tag_key));
  } else if (kind == Kind::Array && !shape.objects_only) {
    fields.from_array_ = true;
    d.begin_array();
    // An empty array has no place for the tag, so it is reported as a missing tag field rather
    // than as a wrong length.
    if (!d.next_element()) {
      d.end_array();
      throw d.error(missing_field_message(shape.tag_key));
    }
    variant = read_tag();
    while (d.next_element()) fields.elements_.push_back(d.capture_value());
    d.end_array();
  } else {
    throw d.invalid_type(std::string("internally tagged enum ").append(shape.type_name));
  }
  try {
    // The variant is set on every path that gets here. The fields object is local, so on_variant
    // must not keep a reference to it after returning.
    on_variant(*variant, fields);
  } catch (const Error& e) {
    throw d.locate(e);
  }
}

}  // namespace quill::json
