/*
 * Checks the JSON field readers, records, enumerations and tagged records against two decoders,
 * one over text and one over a parsed value. Most tables go through both(), which runs the same
 * reader on each and returns two outcomes for comparison. The error wording is largely shared, but
 * the text decoder adds a line and column, and the two differ where the text is read piece by
 * piece while the parsed value is already complete. Changing a message, a position or the order of
 * checks shows up here as a failed row.
 */
#include "json/fields.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"

namespace quill::json {
namespace {

// Runs a reader over the text and over the parsed value of the same text; returns the
// outcome of each as "ok" or the error text.
template <class Fn>
std::pair<std::string, std::string> both(std::string_view text, Fn&& read) {
  // The outcomes start as "ok" and change only when an Error is thrown. Separate try blocks let
  // the value side run even if the text side failed; exceptions of other types pass through to the
  // test.
  std::string from_text = "ok";
  std::string from_value = "ok";
  try {
    decode_text(text, read);
  } catch (const Error& e) {
    from_text = e.what();
  }
  try {
    // parse() is inside the try, so for malformed text the second outcome is the parser's error
    // and the reader does not run.
    decode_value(parse(text), read);
  } catch (const Error& e) {
    from_value = e.what();
  }
  return {from_text, from_value};
}

using Reader = std::function<void(Decoder&)>;

TEST(Fields, ScalarKindsAndTheirMessages) {
  struct Case {
    const char* what;
    Reader read;
    std::string text;
    std::string text_error;  // the value decoder gives the same message without position
  };
  // The lambdas discard what was read, as this table checks only success or the error.
  auto u64 = [](Decoder& d) { read_u64(d); };
  auto u32 = [](Decoder& d) { read_u32(d); };
  auto i32 = [](Decoder& d) { read_i32(d); };
  auto f64 = [](Decoder& d) { read_f64(d); };
  auto text = [](Decoder& d) { read_text(d); };
  auto boolean = [](Decoder& d) { read_bool(d); };
  auto path = [](Decoder& d) { read_path(d); };
  auto opt_text = [](Decoder& d) { read_optional(d, read_text); };
  // 18446744073709551616 is one more than a u64 holds, so it is read as a floating point number
  // and reported as a wrong type, whereas 4294967296 is still an integer and is a wrong value for
  // u32. A float such as 3.0 is refused for integers even though it is whole. Columns count
  // characters consumed: "[]" gives 0 because the sequence is not entered, and " {}" gives 1 for
  // the space.
  const Case cases[] = {
      {"u64 max", u64, "18446744073709551615", "ok"},
      {"u64 negative", u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"u64 float", u64, "3.0",
       "invalid type: floating point `3.0`, expected u64 at line 1 column 3"},
      {"u64 beyond", u64, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
      {"u64 string", u64, "\"12\"", "invalid type: string \"12\", expected u64 at line 1 column 4"},
      {"u32 beyond", u32, "4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"i32 min", i32, "-2147483648", "ok"},
      {"i32 beyond", i32, "2147483648",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"i32 below", i32, "-2147483649",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"i32 float", i32, "3.0",
       "invalid type: floating point `3.0`, expected i32 at line 1 column 3"},
      {"f64 integer", f64, "2", "ok"},
      {"f64 null", f64, "null", "invalid type: null, expected f64 at line 1 column 4"},
      {"f64 bool", f64, "true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {"text null", text, "null", "invalid type: null, expected a string at line 1 column 4"},
      {"text number", text, "7", "invalid type: integer `7`, expected a string at line 1 column 1"},
      {"text array", text, "[]", "invalid type: sequence, expected a string at line 1 column 0"},
      {"text object", text, " {}", "invalid type: map, expected a string at line 1 column 1"},
      {"bool string", boolean, "\"true\"",
       "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"path number", path, "1",
       "invalid type: integer `1`, expected path string at line 1 column 1"},
      {"path empty", path, "\"\"", "ok"},
      {"optional null", opt_text, "null", "ok"},
      {"optional number", opt_text, "3",
       "invalid type: integer `3`, expected a string at line 1 column 1"},
      {"text misspelt null", text, "nul!", "expected ident at line 1 column 4"},
  };
  for (const Case& c : cases) {
    const auto [from_text, from_value] = both(c.text, c.read);
    EXPECT_EQ(from_text, c.text_error) << c.what;
    if (c.text_error == "ok") {
      EXPECT_EQ(from_value, "ok") << c.what;
    } else if (from_value != "no value") {
      const std::string message = c.text_error.substr(0, c.text_error.find(" at line "));
      // The misspelt null is excluded because parse() rejects it before there is a value to read.
      if (c.text_error.find("expected ident") == std::string::npos) {
        EXPECT_EQ(from_value, message) << c.what;
      }
    }
  }
}

TEST(Fields, IntegersConvertToFloatFields) {
  EXPECT_EQ(decode_text("2", read_f64), 2.0);
  EXPECT_EQ(decode_value(Value(-3), read_f64), -3.0);
}

// A record with every field kind, in declaration order.
struct Sample {
  // The types match the readers tested above. Title and language have no initialiser and begin
  // empty.
  std::string title;
  std::optional<std::string> language;
  // Input may leave out tempo and key_offset, which are marked Defaulted:
  // {"title":"T","analyzed":true} decodes.
  double tempo = 1.0;
  std::int32_t key_offset = 0;
  // The initialiser does not make this optional; {"title":"T"} fails with a missing field
  // `analyzed`.
  bool analyzed = false;
};

// The order of the fields here is the order of elements in the array form and of the check for
// missing fields, so {} complains about title and not analyzed. Moving a field changes which
// arrays are accepted.
constexpr auto kSample = record("Sample",  //
                                field("title", Presence::Required, &Sample::title),
                                field("language", Presence::Optional, &Sample::language),
                                field("tempo", Presence::Defaulted, &Sample::tempo),
                                field("key_offset", Presence::Defaulted, &Sample::key_offset),
                                field("analyzed", Presence::Required, &Sample::analyzed));

// Gives the record's reader the shape of a plain function over a Decoder, so it can be passed to
// decode_text and both().
Sample decode_sample(Decoder& d) {
  return kSample.read(d);
}

TEST(Records, ObjectAndArrayFormsDecodeAlike) {
  const Sample a =
      decode_text(R"({"analyzed":true,"title":"T","tempo":2,"key_offset":-2})", decode_sample);
  EXPECT_EQ(a.title, "T");
  // An Optional field that is missing from the object decodes to an empty optional without an
  // error.
  EXPECT_FALSE(a.language);
  EXPECT_EQ(a.tempo, 2.0);
  EXPECT_EQ(a.key_offset, -2);
  EXPECT_TRUE(a.analyzed);
  // Array elements carry no names, so they must stand in declaration order: title, language,
  // tempo, key_offset, analyzed.
  const Sample b = decode_text(R"(["T","en",2.0,-2,true])", decode_sample);
  // An empty optional compares unequal to "en", so this also proves the language was set.
  EXPECT_EQ(b.language, "en");
  EXPECT_EQ(b.key_offset, -2);
}

TEST(Records, MessagesOfTheTextAndValueDecoders) {
  struct Case {
    const char* what;
    std::string text;
    std::string text_error;
    std::string value_error;
  };
  // In the duplicate row the text decoder stops at the end of the second key, column 20, while the
  // parsed value has already kept just the last title. In the long array the text decoder meets a
  // sixth element at column 22 and calls it trailing characters; the value decoder knows the full
  // length and reports 6. A value_error of "-" marks a row whose value side is not compared, here
  // because parse() itself rejects the trailing comma.
  const Case cases[] = {
      {"missing required", R"({"title":"T"})", "missing field `analyzed` at line 1 column 13",
       "missing field `analyzed`"},
      {"first missing in declaration order", R"({})", "missing field `title` at line 1 column 2",
       "missing field `title`"},
      {"duplicate in text, last wins in value", R"({"title":"A","title":"B","analyzed":false})",
       "duplicate field `title` at line 1 column 20", "ok"},
      {"unknown keys skipped", R"({"x":{"y":[1,{"z":null}]},"title":"T","analyzed":true,"w":1})",
       "ok", "ok"},
      {"wrong type", R"(7)", "invalid type: integer `7`, expected struct Sample at line 1 column 1",
       "invalid type: integer `7`, expected struct Sample"},
      {"null", R"(null)", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      {"array too short", R"(["T"])",
       "invalid length 1, expected struct Sample with 5 elements at line 1 column 5",
       "invalid length 1, expected struct Sample with 5 elements"},
      {"array empty", R"([])",
       "invalid length 0, expected struct Sample with 5 elements at line 1 column 2",
       "invalid length 0, expected struct Sample with 5 elements"},
      {"array too long", R"(["T",null,1.0,0,true,9])", "trailing characters at line 1 column 22",
       "invalid length 6, expected fewer elements in array"},
      {"array trailing comma", R"(["T",null,1.0,0,true,])", "trailing comma at line 1 column 22",
       "-"},
      {"error in a value", R"({"title":"T","tempo":"fast","analyzed":true})",
       "invalid type: string \"fast\", expected f64 at line 1 column 27",
       "invalid type: string \"fast\", expected f64"},
  };
  for (const Case& c : cases) {
    const auto [from_text, from_value] = both(c.text, decode_sample);
    EXPECT_EQ(from_text, c.text_error) << c.what;
    if (c.value_error != "-") {
      EXPECT_EQ(from_value, c.value_error) << c.what;
    }
  }
}

TEST(Records, DefaultsFillMissingTrailingElementsUpToTheFirstRequiredOne) {
  static constexpr Field fields[] = {
      {"a", Presence::Required}, {"b", Presence::Defaulted}, {"c", Presence::Defaulted}};
  static constexpr RecordShape shape{"Pair", fields};
  auto decode = [&](Decoder& d) {
    // The presets 7 and 8 show which elements were untouched: [1] gives 1, 7, 8 and [1,2] gives 1,
    // 2, 8.
    std::array<std::uint64_t, 3> v{0, 7, 8};
    // The callback gets the index of the field in the shape and a decoder standing at its value.
    // It is not called for a missing field, so whatever the caller put there beforehand remains.
    read_record(d, shape, [&](std::size_t i, Decoder& f) { v[i] = read_u64(f); });
    return v;
  };
  EXPECT_EQ(decode_text("[1]", decode), (std::array<std::uint64_t, 3>{1, 7, 8}));
  EXPECT_EQ(decode_text("[1,2]", decode), (std::array<std::uint64_t, 3>{1, 2, 8}));
  // Defaults do not help an empty array, because the first field is required.
  const auto [text_error, value_error] = both("[]", decode);
  EXPECT_EQ(value_error, "invalid length 0, expected struct Pair with 3 elements");
  // A shape with one field checks the singular "1 element" in the message.
  static constexpr Field one[] = {{"a", Presence::Required}};
  const auto [one_error, _] = both("[]", [&](Decoder& d) {
    read_record(d, RecordShape{"One", one}, [](std::size_t, Decoder& f) { read_u64(f); });
  });
  EXPECT_EQ(one_error, "invalid length 0, expected struct One with 1 element at line 1 column 2");
}

TEST(Records, SkippedValuesParseWithoutNestingLimitButMustBeWellFormed) {
  // 200 levels is deeper than the limit met by read_list below, yet it passes because Sample has
  // no field called deep and its value is skipped.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Sample s =
      decode_text(R"({"title":"T","deep":)" + deep + R"(,"analyzed":true})", decode_sample);
  EXPECT_EQ(s.title, "T");
  // Skipping still checks syntax: the closing brace after "[1," at column 21 is an error although
  // x is unknown.
  const auto [broken, _] = both(R"({"title":"T","x":[1,}],"analyzed":true})", decode_sample);
  EXPECT_EQ(broken, "expected value at line 1 column 21");
  const auto [deep_list, __] = both(std::string(128, '[') + std::string(128, ']'), [](Decoder& d) {
    // A std::function is used because the lambda has to call itself by name, which an auto
    // variable could not do in its own initialiser.
    std::function<void(Decoder&)> nested = [&](Decoder& e) {
      // Only arrays are entered. The innermost one is empty, so the recursion would end there if
      // the limit allowed it.
      if (e.peek() == Kind::Array)
        read_list(e, [&](Decoder& f) {
          nested(f);
          return 0;
        });
    };
    nested(d);
  });
  // The limit is hit on opening the 128th bracket, so 127 nested levels are accepted when they are
  // really read.
  EXPECT_EQ(deep_list, "recursion limit exceeded at line 1 column 128");
}

TEST(Records, TrailingTextAfterAPayload) {
  // The payload is 29 characters long, so the extra x below is at column 30. A trailing newline is
  // whitespace and is allowed.
  const std::string payload = R"({"title":"T","analyzed":true})";
  EXPECT_NO_THROW(decode_text(payload + "\n", decode_sample));
  try {
    decode_text(payload + "x", decode_sample);
    // Without this the test would pass when no exception is thrown.
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "trailing characters at line 1 column 30");
  }
}

// The position of a name in kSourceNames is the value of the enumerator, so both lists need the
// same order: "Lrc" is at index 3 and becomes Source::Lrc.
enum class Source { Lyrics, Generated, Usdx, Lrc };
constexpr std::array<std::string_view, 4> kSourceNames{"Lyrics", "Generated", "Usdx", "Lrc"};

TEST(Enumerations, FromAStringOrASingleKeyObject) {
  auto read = [](Decoder& d) { return read_unit_enum<Source>(d, kSourceNames); };
  EXPECT_EQ(decode_text(R"("Lrc")", read), Source::Lrc);
  // In the object form the key names the variant and its value must be null, as these variants
  // carry no data.
  EXPECT_EQ(decode_text(R"({"Lrc":null})", read), Source::Lrc);
  EXPECT_EQ(decode_value(parse(R"({"Usdx":null})"), read), Source::Usdx);
  struct Case {
    std::string text;
    std::string text_error;
    std::string value_error;
  };
  const std::string expected = "expected one of `Lyrics`, `Generated`, `Usdx`, `Lrc`";
  // The text decoder takes one key and then wants the closing brace, so a second member fails at
  // column 11, the end of the first null. The value decoder sees the complete map and reports that
  // it needs a single key. Names are matched with their case, so "lrc" is unknown.
  const Case cases[] = {
      {R"("lrc")", "unknown variant `lrc`, " + expected + " at line 1 column 5",
       "unknown variant `lrc`, " + expected},
      {R"({"Lrc":1})", "invalid type: integer `1`, expected unit at line 1 column 8",
       "invalid type: integer `1`, expected unit"},
      {R"({})", "expected value at line 1 column 2",
       "invalid value: map, expected map with a single key"},
      {R"({"Lrc":null,"Usdx":null})", "expected value at line 1 column 11",
       "invalid value: map, expected map with a single key"},
      {R"({"Lrc" null})", "expected `:` at line 1 column 8", "-"},
      {"5", "expected value at line 1 column 1",
       "invalid type: integer `5`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    const auto [from_text, from_value] = both(c.text, read);
    EXPECT_EQ(from_text, c.text_error) << c.text;
    if (c.value_error != "-") {
      EXPECT_EQ(from_value, c.value_error) << c.text;
    }
  }
  // The list of choices is worded by its length: "expected one of" for the four names above, "or"
  // between two, and the bare name for one. Only the value side is taken, to leave out positions.
  std::array<std::string_view, 2> two{"rose", "amber"};
  std::array<std::string_view, 1> one{"rose"};
  EXPECT_EQ(both(R"("x")", [&](Decoder& d) { d.read_unit_variant(two); }).second,
            "unknown variant `x`, expected `rose` or `amber`");
  EXPECT_EQ(both(R"("x")", [&](Decoder& d) { d.read_unit_variant(one); }).second,
            "unknown variant `x`, expected `rose`");
}

// A tagged record with a variant without fields and one with a required and an optional field.
struct Origin {
  // The index of the variant, which is also its place in kOriginNames: 0 for local_file, 1 for
  // plex.
  std::size_t kind = 0;
  std::string item_id;
  std::optional<std::string> container;
};
constexpr std::array<std::string_view, 2> kOriginNames{"local_file", "plex"};
// An empty type gives local_file its own alternative in the decoded variant even though it has no
// fields.
struct LocalFile {};
struct Plex {
  std::string item_id;
  std::optional<std::string> container;
};

// Names and records are matched by position, so "local_file" selects the first record and "plex"
// the second. The tag in the input is the lower-case name, while the record's name appears in
// messages such as "struct variant Origin::Plex".
constexpr auto kOrigin = tagged("kind", "Origin", kOriginNames,  //
                                record<LocalFile>("LocalFile"),
                                record("Plex",  //
                                       field("item_id", Presence::Required, &Plex::item_id),
                                       field("container", Presence::Optional, &Plex::container)));

Origin decode_origin(Decoder& d) {
  const auto variant = kOrigin.read(d);
  Origin o;
  o.kind = variant.index();
  // For local_file get_if returns null, and item_id and container stay empty.
  if (const Plex* plex = std::get_if<Plex>(&variant)) {
    o.item_id = plex->item_id;
    o.container = plex->container;
  }
  return o;
}

TEST(TaggedRecords, TagMayStandAnywhere) {
  // The item_id arrives before the tag, when it is not yet known which variant it belongs to, and
  // must still reach Plex.
  const Origin a = decode_text(R"({"item_id":"42","kind":"plex"})", decode_origin);
  EXPECT_EQ(a.kind, 1u);
  EXPECT_EQ(a.item_id, "42");
  EXPECT_FALSE(a.container);
  const Origin b = decode_text(R"(["plex","42","flac"])", decode_origin);
  EXPECT_EQ(b.container, "flac");
  // The number 5 would be a type error for plex, but LocalFile has no item_id, so the member is
  // ignored.
  EXPECT_EQ(decode_text(R"({"kind":"local_file","item_id":5})", decode_origin).kind, 0u);
}

TEST(TaggedRecords, Messages) {
  struct Case {
    std::string text;
    std::string text_error;
    std::string value_error;
  };
  // Errors in the tag are reported where it stands: a second kind fails at column 21, the end of
  // that key. Errors in the variant's fields are reported at the end of the object, so the second
  // item_id gives column 43, the closing brace. Array lengths leave out the tag: ["plex"] has 0 of
  // 2 elements and ["plex","1",null,"x"] has 3.
  const Case cases[] = {
      {"null", "invalid type: null, expected internally tagged enum Origin at line 1 column 4",
       "invalid type: null, expected internally tagged enum Origin"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9",
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"Plex"})",
       "unknown variant `Plex`, expected `local_file` or `plex` at line 1 column 14",
       "unknown variant `Plex`, expected `local_file` or `plex`"},
      {R"({"kind":"plex","kind":"plex"})", "duplicate field `kind` at line 1 column 21", "-"},
      {R"({"item_id":"1"})", "missing field `kind` at line 1 column 15", "missing field `kind`"},
      {R"([])", "missing field `kind` at line 1 column 2", "missing field `kind`"},
      {R"({"kind":"plex"})", "missing field `item_id` at line 1 column 15",
       "missing field `item_id`"},
      {R"({"kind":"plex","item_id":"1","item_id":"2"})",
       "duplicate field `item_id` at line 1 column 43", "-"},
      {R"({"kind":"plex","item_id":7})",
       "invalid type: integer `7`, expected a string at line 1 column 27",
       "invalid type: integer `7`, expected a string"},
      {R"(["plex"])",
       "invalid length 0, expected struct variant Origin::Plex with 2 elements at line 1 column 8",
       "invalid length 0, expected struct variant Origin::Plex with 2 elements"},
      {R"(["plex","1",null,"x"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 21",
       "invalid length 3, expected 2 elements in sequence"},
      {R"(["local_file",1])",
       "invalid length 1, expected 0 elements in sequence at line 1 column 16",
       "invalid length 1, expected 0 elements in sequence"},
  };
  for (const Case& c : cases) {
    const auto [from_text, from_value] = both(c.text, decode_origin);
    EXPECT_EQ(from_text, c.text_error) << c.text;
    // The rows with "-" repeat a key; a parsed value holds one member per key, so it has no
    // duplicate to report.
    if (c.value_error != "-") {
      EXPECT_EQ(from_value, c.value_error) << c.text;
    }
  }
  // An optional trailing field may be missing from the array form.
  EXPECT_EQ(decode_text(R"(["plex","1"])", decode_origin).item_id, "1");
}

}  // namespace
}  // namespace quill::json
