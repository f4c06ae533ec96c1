/*
 * Runs constexpr record tables in both directions: a table's `write` drives an Encoder and its
 * `read` a Decoder, over JSON text as well as over a Value. Outer and its table cover the ways a
 * field can be present, absent, aliased or given its own codec. Line adds a constant row that has
 * no member, and Target a variant chosen by a tag. The order of the rows matters throughout, since
 * it fixes both the order of written keys and the positions in the array form.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"

namespace quill::json {
namespace {

using P = Presence;

// The error text of a reader over one JSON text, or "ok".
template <class Fn>
std::string outcome(std::string_view text, Fn&& read) {
  try {
    decode_text(text, read);
    return "ok";
  } catch (const Error& e) {
    return e.what();
  }
}

enum class Color : std::uint8_t { Rose, Amber };
// Each name stands at the index of its enumerator: Amber is 1 and is written as "amber". Both
// lists must keep the same order, or values would be written under another name.
constexpr std::array<std::string_view, 2> kColors = {"rose", "amber"};

struct Inner {
  std::string id;
  bool on = false;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Serves on its own as the codec of two Outer rows, once for an optional Inner and once for a
// vector of them.
constexpr auto kInner =
    record("Inner",  //
           field("id", P::Required, &Inner::id), field("on", P::Defaulted, &Inner::on));

// One member of every kind of codec a table picks or is given.
struct Outer {
  std::string name;
  std::optional<std::uint32_t> width;
  // Goes through `codec::usize`, so a bad number is reported as "expected usize".
  std::uint64_t count = 0;
  double gain = 1.0;
  std::optional<Color> color;
  std::optional<Inner> inner;
  std::vector<Inner> items;
  std::optional<std::vector<std::string>> tags;
  std::map<std::string, std::string> names;
  Value extra;
  std::optional<std::uint32_t> depth;  // left out of the text while absent
  // Lets the tests compare whole records, so a member lost on the way through a table is noticed.
  // A new member is compared without further work, but needs its own row to survive the round
  // trip.
  friend bool operator==(const Outer&, const Outer&) = default;
};

// Moving a row changes the written text and the meaning of every array form that reaches it. The
// alias `w` is accepted when reading, while writing uses `width`.
constexpr auto kOuter = record(
    "Outer",  //
    field("name", P::Required, &Outer::name), field("width", P::Optional, &Outer::width).alias("w"),
    field("count", P::Defaulted, &Outer::count, codec::usize),
    field("gain", P::Defaulted, &Outer::gain),
    field("color", P::Defaulted, &Outer::color, codec::unit_enum<Color>(kColors)),
    field("inner", P::Defaulted, &Outer::inner, kInner),
    field("items", P::Defaulted, &Outer::items, kInner), field("tags", P::Defaulted, &Outer::tags),
    field("names", P::Defaulted, &Outer::names), field("extra", P::Defaulted, &Outer::extra),
    field("depth", P::Defaulted, &Outer::depth).omit_when_default());

Outer decode_outer(Decoder& d) {
  return kOuter.read(d);
}

// Gives every member a value other than its default, so that a row which is not written or not
// read makes the result differ from the original.
Outer full_outer() {
  Outer o;
  o.name = "n";
  o.width = 640;
  o.count = 3;
  o.gain = 0.5;
  o.color = Color::Amber;
  o.inner = Inner{"a", true};
  // One item has `on` false: as that row is not marked for omission, the default is still written
  // out as `"on":false`.
  o.items = {Inner{"b", false}, Inner{"c", true}};
  o.tags = std::vector<std::string>{"x"};
  o.names = {{"k", "v"}};
  o.extra = Value(Array{Value(1), Value("two")});
  o.depth = 2;
  return o;
}

std::string write_outer(const Outer& o) {
  return encode_text([&](Encoder& e) { kOuter.write(e, o); });
}

TEST(RecordTables, WriteInTableOrderAndReadBackInEveryForm) {
  const Outer o = full_outer();
  const std::string text = write_outer(o);
  EXPECT_EQ(text,
            R"({"name":"n","width":640,"count":3,"gain":0.5,"color":"amber",)"
            R"("inner":{"id":"a","on":true},"items":[{"id":"b","on":false},{"id":"c","on":true}],)"
            R"("tags":["x"],"names":{"k":"v"},"extra":[1,"two"],"depth":2})");
  EXPECT_EQ(decode_text(text, decode_outer), o);
  const Value value = encode_value([&](Encoder& e) { kOuter.write(e, o); });
  EXPECT_EQ(decode_value(value, decode_outer), o);
  // In the array form values are matched to rows by position alone, and the nested Inner records
  // may take that form too.
  EXPECT_EQ(
      decode_text(R"(["n",640,3,0.5,"amber",["a",true],[["b",false],["c",true]],["x"],{"k":"v"},)"
                  R"([1,"two"],2])",
                  decode_outer),
      o);
}

TEST(RecordTables, AbsentValuesAreNullUnlessLeftOut) {
  Outer o;
  o.name = "n";
  // `width` and `depth` are both absent here, but only `depth` carries `omit_when_default`, so
  // `width` is written as null and `depth` has no key at all.
  EXPECT_EQ(write_outer(o),
            R"({"name":"n","width":null,"count":0,"gain":1.0,"color":null,"inner":null,)"
            R"("items":[],"tags":null,"names":{},"extra":null})");
  EXPECT_EQ(decode_text(write_outer(o), decode_outer), o);
  // Missing trailing elements of the array form take their defaults.
  EXPECT_EQ(decode_text(R"(["n",null])", decode_outer), o);
}

TEST(RecordTables, AliasReadsIntoItsFieldAndRepeatsAreNamedByTheField) {
  EXPECT_EQ(decode_text(R"({"name":"n","w":7})", decode_outer).width, 7u);
  // The alias and the real name fill the same field, so giving both counts as a repeat in either
  // order. The position is the closing quote of the second key.
  EXPECT_EQ(outcome(R"({"name":"n","width":7,"w":8})", decode_outer),
            "duplicate field `width` at line 1 column 25");
  EXPECT_EQ(outcome(R"({"w":7,"name":"n","w":8})", decode_outer),
            "duplicate field `width` at line 1 column 21");
}

TEST(RecordTables, CodecsKeepTheirOwnMessages) {
  // The column depends on how much was read when the check failed. A wrong scalar is read first,
  // so `-1` is reported at its last digit, column 22. A wrong container is refused before its
  // bracket is taken, so `"items":{}` is reported at the colon, column 20, although the brace
  // stands at 21.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"n","count":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"({"name":"n","width":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {R"({"name":"n","color":"green"})",
       "unknown variant `green`, expected `rose` or `amber` at line 1 column 27"},
      {R"({"name":"n","inner":{}})", "missing field `id` at line 1 column 22"},
      {R"({"name":"n","items":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"name":"n","names":[]})", "invalid type: sequence, expected a map at line 1 column 20"},
      {R"({"name":"n","inner":7})",
       "invalid type: integer `7`, expected struct Inner at line 1 column 21"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(outcome(text, decode_outer), error) << text;
  // A key given twice in a free map keeps its later value.
  EXPECT_EQ(decode_value(parse(R"({"name":"n","names":{"k":"1"}})"), decode_outer).names.at("k"),
            "1");
  EXPECT_EQ(decode_text(R"({"name":"n","names":{"k":"1","k":"2"}})", decode_outer).names.at("k"),
            "2");
}

struct Line {
  std::string token;
  bool urgent = false;
};

// The constant row has no member pointer: its text comes from the table when written, and nothing
// is stored when it is read.
constexpr auto kLine =
    record("Line",  //
           field("token", P::Required, &Line::token), constant("type", P::Required, "hello"),
           field("urgent", P::Defaulted, &Line::urgent).omit_when_default());

TEST(RecordTables, ConstantRowsAreWrittenAndReadWithoutAMember) {
  auto write = [](const Line& l) { return encode_text([&](Encoder& e) { kLine.write(e, l); }); };
  auto read = [](Decoder& d) { return kLine.read(d); };
  EXPECT_EQ(write(Line{"t"}), R"({"token":"t","type":"hello"})");
  EXPECT_EQ(write(Line{"t", true}), R"({"token":"t","type":"hello","urgent":true})");
  // The value of a constant is not compared on reading: "other" passes where "hello" would be
  // written. The key must still be there and hold a string, as the next two checks show.
  EXPECT_EQ(decode_text(R"({"type":"other","token":"t"})", read).token, "t");
  EXPECT_EQ(outcome(R"({"token":"t"})", read), "missing field `type` at line 1 column 13");
  EXPECT_EQ(outcome(R"({"token":"t","type":1})", read),
            "invalid type: integer `1`, expected a string at line 1 column 21");
}

struct Empty {};
struct Link {
  std::string url;
  std::optional<std::string> label;
};
using Target = std::variant<Empty, Link>;

// Tags, the record tables below and the alternatives of Target go together by index: "link" is 1
// and so is Link. An alternative has to be added at the same place in all three.
constexpr std::array<std::string_view, 2> kTargetTags = {"none", "link"};
// The type is spelled out in `record<Empty>` because that table has no field whose member pointer
// could supply it.
constexpr auto kTarget = tagged(
    "kind", "Target", kTargetTags,  //
    record<Empty>("None"),
    record("Link",  //
           field("url", P::Required, &Link::url), field("label", P::Defaulted, &Link::label)));

TEST(TaggedTables, WriteTheTagFirstAndReadEveryVariantBack) {
  auto write = [](const Target& t) {
    return encode_text([&](Encoder& e) { kTarget.write(e, t); });
  };
  auto read = [](Decoder& d) { return kTarget.read(d); };
  EXPECT_EQ(write(Empty{}), R"({"kind":"none"})");
  EXPECT_EQ(write(Link{"u", "l"}), R"({"kind":"link","url":"u","label":"l"})");
  EXPECT_EQ(write(Link{"u", std::nullopt}), R"({"kind":"link","url":"u","label":null})");
  EXPECT_EQ(decode_text(R"({"kind":"none"})", read).index(), 0u);
  // The tag need not come first when reading an object: `url` is met before the variant is known
  // and still reaches Link.
  const Target link = decode_text(R"({"url":"u","kind":"link"})", read);
  // Stops the test here on a wrong alternative, because `std::get` would throw below.
  ASSERT_EQ(link.index(), 1u);
  EXPECT_EQ(std::get<Link>(link).url, "u");
  EXPECT_FALSE(std::get<Link>(link).label);
  // In the array form the tag is the first element and the fields follow in row order.
  EXPECT_EQ(std::get<Link>(decode_value(parse(R"(["link","u","l"])"), read)).label, "l");
  // The length counts only what follows the tag: `["link"]` has 0 of the 2 elements `url` and
  // `label`.
  EXPECT_EQ(outcome(R"(["link"])", read),
            "invalid length 0, expected struct variant Target::Link with 2 elements at line 1 "
            "column 8");
}

}  // namespace
}  // namespace quill::json
