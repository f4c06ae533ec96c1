/*
 * Checks the exact bytes the JSON writer produces, from single numbers and strings up to whole
 * documents. One hand-driven sample, `encode_sample`, is sent to the compact text, the indented
 * text and the Value form, so their differences come from the output form alone. Text keeps the
 * order of the encoder calls, while a Value sorts its keys. The remaining tests cover failed
 * encoding and the rules a Value applies when it is built.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/error.hpp"
#include "json/format.hpp"

namespace quill::json {
namespace {

TEST(NumberLayout, FloatsUseShortestDigitsInThePlainOrExponentForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of the switch between layouts: 1e15 is still written out and 1e16
  // is not, 0.00001 is plain and 1e-6 is not. Whole values keep `.0`, so they read back as floats,
  // and a negative zero keeps its sign. JSON has no NaN or infinity, so these become null.
  const Case cases[] = {
      {1.0, "1.0"},
      {300.0, "300.0"},
      {215.34, "215.34"},
      {0.5, "0.5"},
      {0.00012, "0.00012"},
      {0.00001, "0.00001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {123456789012345.6, "123456789012345.6"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {-1e-7, "-1e-7"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64(c.value), c.text) << c.text;
  }
}

TEST(NumberLayout, IntegersArePlainDecimal) {
  EXPECT_EQ(to_text(Value(0)), "0");
  EXPECT_EQ(to_text(Value(-2)), "-2");
  EXPECT_EQ(to_text(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_text(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(Escaping, FollowsTheEscapeTable) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f/é€😀", "\"\x7f/é€😀\""},
      {"", R"("")"},
      // Texts are looked at eight bytes at a time: an escape in any place of a word, after
      // plain words and beside bytes above 0x7F.
      {"12345678\"", R"("12345678\"")"},
      {"1234567\\abcdefgh", R"("1234567\\abcdefgh")"},
      {"ééé\x1fé", "\"ééé\\u001fé\""},
      {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\t", "\"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\\t\""},
      {"abcdefgh ijklmnop", R"("abcdefgh ijklmnop")"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_json_escaped_str(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

// Every `key` is followed by exactly one value, and each begin has its end. The keys are
// deliberately out of alphabetical order, so the tests can tell call order from sorted order.
void encode_sample(Encoder& e) {
  e.begin_object();
  e.key("title");
  e.string("Song");
  e.key("tempo");
  e.f64(1.0);
  e.key("missing");
  // An absent string still needs its value after the key, and is written as null.
  e.optional_string(std::nullopt);
  e.key("list");
  e.begin_array();
  e.u64(1);
  e.i64(-2);
  e.begin_object();
  e.end_object();
  e.end_array();
  e.key("empty");
  e.begin_array();
  e.end_array();
  e.key("alpha");
  e.boolean(true);
  e.end_object();
}

TEST(Writers, CompactTextKeepsDeclarationOrder) {
  EXPECT_EQ(
      encode_text(encode_sample),
      R"({"title":"Song","tempo":1.0,"missing":null,"list":[1,-2,{}],"empty":[],"alpha":true})");
}

TEST(Writers, PrettyTextIndentsTwoSpacesWithoutFinalNewline) {
  // Empty containers stay on one line as `{}` and `[]`, at any depth, instead of being opened over
  // two lines.
  EXPECT_EQ(encode_text(encode_sample, Layout::Pretty),
            "{\n"
            "  \"title\": \"Song\",\n"
            "  \"tempo\": 1.0,\n"
            "  \"missing\": null,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"alpha\": true\n"
            "}");
  EXPECT_EQ(encode_text(
                [](Encoder& e) {
                  e.begin_object();
                  e.end_object();
                },
                Layout::Pretty),
            "{}");
}

TEST(Writers, ValueFormSortsKeysByBytes) {
  const Value v = encode_value(encode_sample);
  EXPECT_EQ(
      to_text(v),
      R"({"alpha":true,"empty":[],"list":[1,-2,{}],"missing":null,"tempo":1.0,"title":"Song"})");
}

TEST(Writers, PathWithoutUnicodeFormFailsAndLeavesNoText) {
  auto encode = [](Encoder& e) {
    e.begin_object();
    e.key("last_folder");
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. The failure comes after the brace and the key
    // have already been encoded, which is what makes the check of the buffer below meaningful.
    e.path(std::filesystem::path("/music/\xff\xfe"));
    e.end_object();
  };
  std::string buffer = "kept";
  try {
    append_encoded(buffer, encode);
    // Without this an encoder that accepted the path would be noticed only through the changed
    // buffer.
    FAIL() << "expected an encoding error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
  // What the caller had in the buffer survives, and nothing of the half-written object follows it.
  EXPECT_EQ(buffer, "kept");
  EXPECT_THROW(encode_value(encode), Error);
}

TEST(Value, ObjectKeysAreUniqueAndSorted) {
  Object o;
  // Five insertions leave four keys, since the second `mic_monitoring` replaces the first value.
  // The order is by bytes: `mic_monitor_gain` comes before `mic_monitoring` because `_` is 0x5F
  // and `i` is 0x69, and `language` comes before the longer key it begins.
  o.insert_or_assign("mic_monitoring", Value(true));
  o.insert_or_assign("language_overrides", Value());
  o.insert_or_assign("mic_monitor_gain", Value(0.5));
  o.insert_or_assign("language", Value("en"));
  o.insert_or_assign("mic_monitoring", Value(false));
  EXPECT_EQ(
      to_text(Value(o)),
      R"({"language":"en","language_overrides":null,"mic_monitor_gain":0.5,"mic_monitoring":false})");
  EXPECT_EQ(o.size(), 4u);
}

TEST(Writers, ValueInEitherLayout) {
  const Value v = parse(R"({"b":[1,{"c":null,"a":"x"},[]],"a":{}})");
  EXPECT_EQ(to_text(v), R"({"a":{},"b":[1,{"a":"x","c":null},[]]})");
  EXPECT_EQ(to_text(v, Layout::Pretty),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": \"x\",\n"
            "      \"c\": null\n"
            "    },\n"
            "    []\n"
            "  ]\n"
            "}");
  // A value written by an encoder among other items.
  EXPECT_EQ(encode_text([&](Encoder& e) {
              // The encoder puts the comma between two whole values just as it does between single
              // items.
              e.begin_array();
              e.value(v);
              e.value(Value(true));
              e.end_array();
            }),
            R"([{"a":{},"b":[1,{"a":"x","c":null},[]]},true])");
}

TEST(Value, NumbersKeepTheirKind) {
  // A signed 5 becomes UInt, the same kind the text reader gives for `5`; only negative numbers
  // are Int.
  EXPECT_EQ(Value(5).type(), Value::Type::UInt);
  EXPECT_EQ(Value(-5).type(), Value::Type::Int);
  EXPECT_EQ(Value(5.0).type(), Value::Type::Float);
  // NaN is already turned into null when the Value is built, not first when it is written.
  EXPECT_TRUE(Value(std::nan("")).is_null());
}

}  // namespace
}  // namespace quill::json
