#pragma once

// Records described once, by a table of fields. Each row names a JSON key, its presence rule and
// the member it fills; the same table drives the reader (object and array forms, text and value)
// and the writer, so a field is named, ordered and defaulted in exactly one place:
//
//   constexpr auto kWindowState = json::record(
//       "WindowState",
//       json::field("width", P::Optional, &WindowState::width),
//       json::field("height", P::Optional, &WindowState::height),
//       json::field("maximized", P::Required, &WindowState::maximized));
//
//   kWindowState.write(encoder, state);      // {"width":..,"height":..,"maximized":..}
//   WindowState s = kWindowState.read(decoder);
//
// A member's codec follows from its type (text, path, bool, the integer widths, f32/f64,
// json::Value, and optionals, vectors and string-keyed maps of these); any other type, or a
// different JSON rendering of a known one (usize, a unit enum, a nested record), names its codec
// as the fourth argument. A table is itself the codec of its record, so records nest directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/decoder.hpp"
#include "json/fields.hpp"
#include "json/writer.hpp"

namespace quill::json {

// --- Codecs: how one JSON value reads into and writes from a C++ value ---
//
// A codec is a literal type with `using type = T;`, `T read(Decoder&) const` and
// `void write(Encoder&, const T&) const`. A codec used only for reading need not write.
namespace codec {

struct Text {
  using type = std::string;
  type read(Decoder& d) const { return read_text(d); }
  void write(Encoder& e, const type& v) const { e.string(v); }
};

struct Path {
  using type = std::filesystem::path;
  type read(Decoder& d) const { return read_path(d); }
  void write(Encoder& e, const type& v) const { e.path(v); }
};

struct Boolean {
  using type = bool;
  type read(Decoder& d) const { return read_bool(d); }
  void write(Encoder& e, type v) const { e.boolean(v); }
};

template <class T, T (*Read)(Decoder&)>
struct Integer {
  using type = T;
  type read(Decoder& d) const { return Read(d); }
  void write(Encoder& e, type v) const {
    if constexpr (std::is_signed_v<T>) {
      e.i64(v);
    } else {
      e.u64(v);
    }
  }
};

template <class T, T (*Read)(Decoder&)>
struct Float {
  using type = T;
  type read(Decoder& d) const { return Read(d); }
  void write(Encoder& e, type v) const { e.f64(static_cast<double>(v)); }
};

// Any JSON value, kept as it is.
struct Raw {
  using type = Value;
  type read(Decoder& d) const { return d.capture_value(); }
  void write(Encoder& e, const type& v) const { e.value(v); }
};

inline constexpr Text text{};
inline constexpr Path path{};
inline constexpr Boolean boolean{};
inline constexpr Integer<std::uint8_t, read_u8> u8{};
inline constexpr Integer<std::uint16_t, read_u16> u16{};
inline constexpr Integer<std::uint32_t, read_u32> u32{};
inline constexpr Integer<std::uint64_t, read_u64> u64{};
inline constexpr Integer<std::uint64_t, read_usize> usize{};  // "usize" in messages
inline constexpr Integer<std::int32_t, read_i32> i32{};
inline constexpr Integer<std::int64_t, read_i64> i64{};
inline constexpr Float<float, read_f32> f32{};
inline constexpr Float<double, read_f64> f64{};
inline constexpr Raw value{};

// null for an absent value.
template <class C>
struct Optional {
  using type = std::optional<typename C::type>;
  C inner;
  type read(Decoder& d) const {
    if (d.peek() == Kind::Null) {
      d.read_null();
      return std::nullopt;
    }
    return inner.read(d);
  }
  void write(Encoder& e, const type& v) const { v ? inner.write(e, *v) : e.null(); }
};

template <class C>
struct List {
  using type = std::vector<typename C::type>;
  C inner;
  type read(Decoder& d) const {
    return read_list(d, [this](Decoder& element) { return inner.read(element); });
  }
  void write(Encoder& e, const type& v) const {
    e.begin_array();
    for (const auto& item : v) inner.write(e, item);
    e.end_array();
  }
};

// An object with free keys; a key given twice keeps its later value.
template <class C>
struct Map {
  using type = std::map<std::string, typename C::type>;
  C inner;
  type read(Decoder& d) const {
    type out;
    read_map(d, [&](std::string&& key, Decoder& v) {
      out.insert_or_assign(std::move(key), inner.read(v));
    });
    return out;
  }
  void write(Encoder& e, const type& v) const {
    e.begin_object();
    for (const auto& [key, item] : v) {
      e.key(key);
      inner.write(e, item);
    }
    e.end_object();
  }
};

// An enumeration without data, written as the name of its variant; names in declaration order.
template <class E, std::size_t N>
struct UnitEnum {
  using type = E;
  std::array<std::string_view, N> names;
  type read(Decoder& d) const { return read_unit_enum<E>(d, names); }
  void write(Encoder& e, type v) const { e.string(names[static_cast<std::size_t>(v)]); }
};

// A codec made of a writer function and a reader function, such as encode_song and
// decode_song; the type is what the reader returns.
template <class Write, class Read>
struct With {
  using type = std::remove_cvref_t<std::invoke_result_t<const Read&, Decoder&>>;
  Write write_fn;
  Read read_fn;
  type read(Decoder& d) const { return read_fn(d); }
  void write(Encoder& e, const type& v) const { write_fn(e, v); }
};

// Only a reader, for records that are never written.
template <class Read>
struct Reader {
  using type = std::remove_cvref_t<std::invoke_result_t<const Read&, Decoder&>>;
  Read read_fn;
  type read(Decoder& d) const { return read_fn(d); }
};

// Only a writer, for records that are never read.
template <class T, class Write>
struct Writer {
  using type = T;
  Write write_fn;
  void write(Encoder& e, const type& v) const { write_fn(e, v); }
};

template <class C>
constexpr Optional<C> optional(C inner) {
  return {inner};
}
template <class C>
constexpr List<C> list(C inner) {
  return {inner};
}
template <class C>
constexpr Map<C> map(C inner) {
  return {inner};
}
template <class E, std::size_t N>
constexpr UnitEnum<E, N> unit_enum(const std::array<std::string_view, N>& names) {
  return {names};
}
template <class Write, class Read>
constexpr With<Write, Read> with(Write write, Read read) {
  return {write, read};
}
template <class Read>
constexpr Reader<Read> reader(Read read) {
  return {read};
}
template <class T, class Write>
constexpr Writer<T, Write> writer(Write write) {
  return {write};
}

}  // namespace codec

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <class T>
inline constexpr bool is_text_map = false;
template <class T>
inline constexpr bool is_text_map<std::map<std::string, T>> = true;
template <class>
inline constexpr bool always_false = false;

// The codec a member of type T gets when its row names none.
template <class T>
constexpr auto default_codec() {
  if constexpr (std::is_same_v<T, std::string>) {
    return codec::text;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return codec::path;
  } else if constexpr (std::is_same_v<T, bool>) {
    return codec::boolean;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return codec::u8;
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return codec::u16;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return codec::u32;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return codec::u64;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return codec::i32;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return codec::i64;
  } else if constexpr (std::is_same_v<T, float>) {
    return codec::f32;
  } else if constexpr (std::is_same_v<T, double>) {
    return codec::f64;
  } else if constexpr (std::is_same_v<T, Value>) {
    return codec::value;
  } else if constexpr (is_optional<T>) {
    return codec::optional(default_codec<typename T::value_type>());
  } else if constexpr (is_vector<T>) {
    return codec::list(default_codec<typename T::value_type>());
  } else if constexpr (is_text_map<T>) {
    return codec::map(default_codec<typename T::mapped_type>());
  } else {
    static_assert(always_false<T>, "no codec for this member type: name one in its field row");
  }
}

// A codec for T fitted to a member of type M: M itself, or an optional, vector, or optional
// vector of it.
template <class M, class C>
constexpr auto fit(C c) {
  if constexpr (std::is_same_v<typename C::type, M>) {
    return c;
  } else if constexpr (is_optional<M>) {
    return codec::optional(fit<typename M::value_type>(c));
  } else if constexpr (is_vector<M>) {
    return codec::list(fit<typename M::value_type>(c));
  } else {
    static_assert(always_false<M>, "the codec does not read the member's type");
  }
}

}  // namespace detail

// --- Field rows and record tables ---

template <class R, class M, class C>
struct FieldRow {
  using record_type = R;
  static constexpr bool kConstant = false;

  std::string_view name;
  Presence presence;
  M R::*member;
  C codec;
  std::string_view alias_key{};
  bool omit_default = false;

  // A second key read into the same field; a repeat under either key is reported under `name`.
  constexpr FieldRow alias(std::string_view key) const {
    FieldRow out = *this;
    out.alias_key = key;
    return out;
  }
  // The writer leaves the key out while the member holds its default: an empty optional,
  // false, zero, an empty text or list.
  constexpr FieldRow omit_when_default() const {
    FieldRow out = *this;
    out.omit_default = true;
    return out;
  }
};

// A member that every object of the record holds with the same text, such as the "type" of a
// protocol line: written as that text, read as any text and not kept. It has no C++ member.
struct ConstantRow {
  using record_type = void;
  static constexpr bool kConstant = true;

  std::string_view name;
  Presence presence;
  std::string_view text;
  std::string_view alias_key{};
};

constexpr ConstantRow constant(std::string_view name, Presence presence, std::string_view text) {
  return ConstantRow{name, presence, text};
}

template <class R, class M>
constexpr auto field(std::string_view name, Presence presence, M R::*member) {
  using C = decltype(detail::default_codec<M>());
  return FieldRow<R, M, C>{name, presence, member, detail::default_codec<M>()};
}

template <class R, class M, class Codec>
constexpr auto field(std::string_view name, Presence presence, M R::*member, Codec codec) {
  using C = decltype(detail::fit<M>(codec));
  return FieldRow<R, M, C>{name, presence, member, detail::fit<M>(codec)};
}

// The table of one record: its name ("struct Song" in messages) and its rows in declaration
// order, which is the order of the written keys and of the array form.
template <class R, class... Rows>
class Record {
 public:
  using type = R;

  constexpr Record(std::string_view name, Rows... rows)
      : name_(name), rows_(rows...), fields_{Field{rows.name, rows.presence, rows.alias_key}...} {}

  constexpr std::string_view name() const { return name_; }
  constexpr std::span<const Field> fields() const { return fields_; }
  constexpr RecordShape shape() const { return RecordShape{name_, fields_}; }
  static constexpr std::size_t size() { return sizeof...(Rows); }

  // Object or array form, over a default-constructed record.
  R read(Decoder& d) const {
    R out{};
    read_into(d, out);
    return out;
  }
  // Object or array form; fields that are not given keep what `out` holds.
  void read_into(Decoder& d, R& out) const {
    read_record(d, shape(), [&](std::size_t i, Decoder& f) { read_field(i, f, out); });
  }
  // Reads the value of the field at `index` into its member.
  void read_field(std::size_t index, Decoder& d, R& out) const {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (read_row(std::get<I>(rows_), d, out), true) : false) || ...);
    }
    (std::index_sequence_for<Rows...>{});
  }

  // Every field as an object member, in table order.
  void write(Encoder& e, const R& record) const {
    e.begin_object();
    write_members(e, record);
    e.end_object();
  }
  // The members alone, for records that share an object with a tag.
  void write_members(Encoder& e, const R& record) const {
    std::apply([&](const auto&... row) { (write_row(e, row, record), ...); }, rows_);
  }

 private:
  template <class Row>
  static void read_row(const Row& row, Decoder& d, R& out) {
    if constexpr (Row::kConstant) {
      read_text(d);
    } else {
      out.*row.member = row.codec.read(d);
    }
  }
  template <class Row>
  static void write_row(Encoder& e, const Row& row, const R& record) {
    if constexpr (Row::kConstant) {
      e.key(row.name);
      e.string(row.text);
    } else {
      const auto& value = record.*row.member;
      using M = std::remove_cvref_t<decltype(value)>;
      if constexpr (detail::is_optional<M>) {
        if (row.omit_default && !value) return;
      } else {
        if (row.omit_default && value == M{}) return;
      }
      e.key(row.name);
      row.codec.write(e, value);
    }
  }

  std::string_view name_;
  std::tuple<Rows...> rows_;
  std::array<Field, sizeof...(Rows)> fields_;
};

namespace detail {
// The record type of the first row that has a member.
template <class... Rows>
struct FirstRecordType {
  using type = void;
};
template <class Row, class... Rows>
struct FirstRecordType<Row, Rows...> {
  using type =
      std::conditional_t<std::is_void_v<typename Row::record_type>,
                         typename FirstRecordType<Rows...>::type, typename Row::record_type>;
};
template <class R, class Row>
inline constexpr bool belongs_to =
    std::is_void_v<typename Row::record_type> || std::is_same_v<R, typename Row::record_type>;
}  // namespace detail

// A table from its rows; the record type comes from the rows, or is given for a record
// without member rows (json::record<Empty>("Empty")).
template <class R = void, class... Rows>
constexpr auto record(std::string_view name, Rows... rows) {
  if constexpr (std::is_void_v<R>) {
    using T = typename detail::FirstRecordType<Rows...>::type;
    static_assert(!std::is_void_v<T>, "name the record type of a table without member rows");
    static_assert((detail::belongs_to<T, Rows> && ...),
                  "every row of a table belongs to the same record");
    return Record<T, Rows...>(name, rows...);
  } else {
    static_assert((detail::belongs_to<R, Rows> && ...),
                  "every row of a table belongs to the record");
    return Record<R, Rows...>(name, rows...);
  }
}

// The fields of one variant of a tagged record, read by its table; the table's name names the
// variant in messages ("struct variant SongOrigin::Plex").
template <class R, class... Rows>
R read_variant(const TaggedFields& fields, const Record<R, Rows...>& table) {
  R out{};
  fields.read(table.name(), table.fields(),
              [&](std::size_t i, Decoder& d) { table.read_field(i, d, out); });
  return out;
}

// A record tagged by one of its members ({"kind":"plex","item_id":...}): a std::variant whose
// alternatives are read and written by one table each, in the order of the tag names.
template <class... Tables>
class Tagged {
 public:
  using type = std::variant<typename Tables::type...>;
  static constexpr std::size_t kCount = sizeof...(Tables);

  constexpr Tagged(std::string_view tag_key, std::string_view type_name,
                   const std::array<std::string_view, kCount>& tags, Tables... tables)
      : tag_key_(tag_key), type_name_(type_name), tags_(tags), tables_(tables...) {}

  std::span<const std::string_view> tags() const { return tags_; }

  // Open tags: a tag text that no table names reads as the table at `index`, and the tag is
  // any text. For protocols whose later versions may add variants.
  constexpr Tagged with_other(std::size_t index) const {
    Tagged out = *this;
    out.other_ = index;
    return out;
  }
  // Only the object form: an array is refused like any other kind of value.
  constexpr Tagged objects_only() const {
    Tagged out = *this;
    out.objects_only_ = true;
    return out;
  }

  // Object form (tag anywhere) or array form (tag first).
  type read(Decoder& d) const {
    type out;
    read_tagged(d, TaggedShape{tag_key_, type_name_, tags_, other_, objects_only_},
                [&](std::size_t variant, const TaggedFields& fields) {
                  read_alternative(variant, fields, out, std::index_sequence_for<Tables...>{});
                });
    return out;
  }

  // The tag first, then the members of the variant in its table's order.
  void write(Encoder& e, const type& v) const {
    e.begin_object();
    e.key(tag_key_);
    e.string(tags_[v.index()]);
    write_alternative(e, v, std::index_sequence_for<Tables...>{});
    e.end_object();
  }

 private:
  template <std::size_t... I>
  void read_alternative(std::size_t variant, const TaggedFields& fields, type& out,
                        std::index_sequence<I...>) const {
    (void)((variant == I
                ? (out.template emplace<I>(read_variant(fields, std::get<I>(tables_))), true)
                : false) ||
           ...);
  }
  template <std::size_t... I>
  void write_alternative(Encoder& e, const type& v, std::index_sequence<I...>) const {
    (void)((v.index() == I ? (std::get<I>(tables_).write_members(e, std::get<I>(v)), true)
                           : false) ||
           ...);
  }

  std::string_view tag_key_;
  std::string_view type_name_;
  std::array<std::string_view, kCount> tags_;
  std::tuple<Tables...> tables_;
  std::optional<std::size_t> other_;
  bool objects_only_ = false;
};

template <class... Tables>
constexpr Tagged<Tables...> tagged(std::string_view tag_key, std::string_view type_name,
                                   const std::array<std::string_view, sizeof...(Tables)>& tags,
                                   Tables... tables) {
  return Tagged<Tables...>(tag_key, type_name, tags, tables...);
}

}  // namespace quill::json
