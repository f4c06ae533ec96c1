#pragma once

// Typed reading shared by every record decoder. Each helper works on both decoders (text and
// value), so a record's decoder is written once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/function_ref.hpp"
#include "json/decoder.hpp"

namespace quill::json {

// The names by which messages name the number types.
inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kF64 = "f64";

std::string read_text(Decoder& d);            // "a string"
std::filesystem::path read_path(Decoder& d);  // any string, unchanged: "path string"
bool read_bool(Decoder& d);                   // "a boolean"
std::uint64_t read_u64(Decoder& d);
std::uint64_t read_usize(Decoder& d);
std::uint32_t read_u32(Decoder& d);
std::uint16_t read_u16(Decoder& d);
std::uint8_t read_u8(Decoder& d);
std::int64_t read_i64(Decoder& d);
std::int32_t read_i32(Decoder& d);
double read_f64(Decoder& d);  // any number; integers are converted
float read_f32(Decoder& d);

// An unsigned integer of at most `max`, named `type` in messages.
std::uint64_t read_unsigned(Decoder& d, std::uint64_t max, std::string_view type);
// A signed integer from `min` to `max`, named `type` in messages.
std::int64_t read_signed(Decoder& d, std::int64_t min, std::int64_t max, std::string_view type);

// null gives absent; anything else is read by `read`.
template <class Fn>
auto read_optional(Decoder& d, Fn&& read) -> std::optional<decltype(read(d))> {
  if (d.peek() == Kind::Null) {
    d.read_null();
    return std::nullopt;
  }
  return read(d);
}

// An array, each element read by `read` ("a sequence").
template <class Fn>
auto read_list(Decoder& d, Fn&& read) -> std::vector<decltype(read(d))> {
  if (d.peek() != Kind::Array) throw d.invalid_type("a sequence");
  std::vector<decltype(read(d))> out;
  d.begin_array();
  while (d.next_element()) out.push_back(read(d));
  d.end_array();
  return out;
}

// An object read entry by entry ("a map"); on_entry(key, decoder) reads each value.
void read_map(Decoder& d, core::FunctionRef<void(std::string&&, Decoder&)> on_entry);

// An enumeration without data, its variants named in declaration order.
template <class E, std::size_t N>
E read_unit_enum(Decoder& d, const std::array<std::string_view, N>& names) {
  return static_cast<E>(d.read_unit_variant(names));
}

// How a record treats a missing field. Required: an error in both forms. Optional: absent in
// the object form, required in the array form. Defaulted: takes its default in both forms.
// Absent and default values are whatever the caller initialised the record with.
enum class Presence : std::uint8_t { Required, Optional, Defaulted };

struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  std::string_view alias{};  // a second key for the same field, when not empty
};

struct RecordShape {
  std::string_view name;  // "Song" in "struct Song"
  std::span<const Field> fields;
  bool deny_unknown_fields = false;
};

// Reads a record given as an object or, positionally, as an array. read_field(index, d) reads
// the value of field `index`; it is called at most once per field. Records are usually read
// through their field table (json/record.hpp), which calls this.
void read_record(Decoder& d, const RecordShape& shape,
                 core::FunctionRef<void(std::size_t, Decoder&)> read_field);

// Records tagged by one of their members, such as {"kind":"plex","item_id":...}.
struct TaggedShape {
  std::string_view tag_key;                    // "kind"
  std::string_view type_name;                  // "SongOrigin"
  std::span<const std::string_view> variants;  // tag values in declaration order
  // Open tags, for protocols that may grow: the tag is any text ("a string" in type errors),
  // and one that no variant names reads as the variant at this index.
  std::optional<std::size_t> other{};
  // The array form is refused like any other kind of value.
  bool objects_only = false;
};

// The members of a tagged record other than its tag, kept as copies until the tag is known.
class TaggedFields {
 public:
  // Decodes the variant's own fields. variant_name names it in messages ("Plex" in
  // "struct variant SongOrigin::Plex"); Required fields must be present, the others default.
  void read(std::string_view variant_name, std::span<const Field> fields,
            core::FunctionRef<void(std::size_t, Decoder&)> read_field) const;

 private:
  friend void read_tagged(Decoder&, const TaggedShape&,
                          core::FunctionRef<void(std::size_t, const TaggedFields&)>);
  std::string_view type_name_;
  bool from_array_ = false;
  std::vector<std::pair<std::string, Value>> members_;  // object form
  std::vector<Value> elements_;                         // array form
};

// Reads a tagged record as an object (tag anywhere) or an array (tag first); calls
// on_variant(index, fields) once the whole record has been read.
void read_tagged(Decoder& d, const TaggedShape& shape,
                 core::FunctionRef<void(std::size_t, const TaggedFields&)> on_variant);

}  // namespace quill::json
