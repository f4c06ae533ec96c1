/*
 * Feeds whole JSON texts to `parse` and compares either the message of the thrown Error or the
 * parsed Value. `parse_error` turns a throw into a string, so failing inputs can sit in tables
 * beside the exact message and position they must give. Accepted inputs mostly go through `parse`
 * and then `to_text`, so those checks rest on the writer too, and the expected texts have sorted
 * keys and the writer's number layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"

namespace quill::json {
namespace {

// Gives "no error" when the text is accepted, so a row that should fail but parses shows up as a
// plain string mismatch. Exceptions other than Error pass through and fail the test.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

TEST(TextReader, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An error at the end of input names the last position read: `[1,` gives column 3 and the empty
  // text column 0. An unexpected character gives its own column, as the `2` in `[1 2]` does with
  // 4, and a line feed starts the next line. The exponent limit is that of a signed 32-bit number:
  // in `1e21474836480` the digits up to column 12 make 2147483648, one more than fits, so the last
  // 0 is not reached.
  const Case cases[] = {
      {"[1, 2", "EOF while parsing a list at line 1 column 5"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"[True]", "expected value at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      // A \u escape is read digit by digit: the error stands at the first byte that is none.
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\\u12G4\"", "invalid escape at line 1 column 12"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      // Reading stops at the exponent digit that takes it beyond 32 bits.
      {"[121e3456789012345678901]", "number out of range at line 1 column 15"},
      {"1e21474836480", "number out of range at line 1 column 12"},
      {"0.5E+99999999999", "number out of range at line 1 column 15"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"// c\n{}", "expected value at line 1 column 1"},
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"{\n\"a\":\n}", "expected value at line 3 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  }
}

TEST(TextReader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Value::Type type;
    std::string written;
  };
  // Whole numbers from zero up are UInt as long as 64 bits hold them, negative ones Int, and one
  // step past either end gives a Float. `-0` is a Float because an integer cannot keep the sign of
  // zero. A number too small for a double becomes zero, whereas one too large is an error in the
  // table above.
  const Case cases[] = {
      {"0", Value::Type::UInt, "0"},
      {"18446744073709551615", Value::Type::UInt, "18446744073709551615"},
      {"18446744073709551616", Value::Type::Float, "1.8446744073709552e+19"},
      {"-1", Value::Type::Int, "-1"},
      {"-9223372036854775808", Value::Type::Int, "-9223372036854775808"},
      {"-9223372036854775809", Value::Type::Float, "-9.223372036854776e+18"},
      {"-0", Value::Type::Float, "-0.0"},
      {"2.5", Value::Type::Float, "2.5"},
      {"1E2", Value::Type::Float, "100.0"},
      {"1e-400", Value::Type::Float, "0.0"},
      {"-1e-400", Value::Type::Float, "-0.0"},
      {"0.1e1", Value::Type::Float, "1.0"},
      // An exponent beyond 32 bits: zero when the digits are or the exponent is negative.
      {"0.000e99999999999999999999", Value::Type::Float, "0.0"},
      {"-0e99999999999999999999", Value::Type::Float, "-0.0"},
      {"7e-99999999999999999999", Value::Type::Float, "0.0"},
      {"[1e-99999999999,2]", Value::Type::Array, "[0.0,2]"},
  };
  for (const Case& c : cases) {
    const Value v = parse(c.text);
    // The text alone would not tell the kinds apart: a 0 held as Int would be written like one
    // held as UInt.
    EXPECT_EQ(v.type(), c.type) << c.text;
    EXPECT_EQ(to_text(v), c.written) << c.text;
  }
}

TEST(TextReader, StringsDecodeEscapesAndSurrogatePairs) {
  EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t")").as_string(), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(parse(R"("\u00e9\u20AC")").as_string(), "é€");
  // The two halves join into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(parse(R"("\ud83d\ude00")").as_string(), "😀");
  // 0x7F is above the refused control range, which ends at 0x1F, and so passes unescaped.
  EXPECT_EQ(parse("\"é😀\x7f\"").as_string(), "é😀\x7f");
  EXPECT_EQ(parse_error("\"\xff\""), "invalid unicode code point at line 1 column 2");
}

TEST(TextReader, RepeatedKeysKeepTheLastValue) {
  EXPECT_EQ(to_text(parse(R"({"b":1,"a":2,"b":3})")), R"({"a":2,"b":3})");
  // A later value replaces the earlier one whole and is not merged into it; the same rule then
  // holds for the repeated `b` inside the last `k`.
  EXPECT_EQ(to_text(parse(R"({"k":{"a":1},"j":0,"k":[1],"k":{"b":2,"a":1,"b":3}})")),
            R"({"j":0,"k":{"a":1,"b":3}})");
}

TEST(TextReader, NestedContainersKeepTheirOwnItems) {
  EXPECT_EQ(to_text(parse(R"({"z":{"y":[{"b":1,"a":[2,[3,{}]]},4],"x":5},"a":[[],{"c":6}]})")),
            R"({"a":[[],{"c":6}],"z":{"x":5,"y":[{"a":[2,[3,{}]],"b":1},4]}})");
}

TEST(TextReader, WhitespaceIsSpaceTabLineFeedAndCarriageReturnOnly) {
  EXPECT_EQ(to_text(parse(" \t\r\n[ 1 ,\t2 ]\n")), "[1,2]");
  EXPECT_EQ(parse_error("\f[]"), "expected value at line 1 column 1");
}

// Gives `[[]]` for 2. The depth becomes a string length, so it must not be negative.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(TextReader, NestingStopsAtTheLimit) {
  // 127 open containers are the most that is accepted; the 128th opening bracket fails at its own
  // column.
  EXPECT_NO_THROW(parse(nested(127)));
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Objects count towards the same limit as arrays: the brace after 127 brackets is the 128th
  // level.
  EXPECT_EQ(parse_error(std::string(127, '[') + "{\"a\":1}" + std::string(127, ']')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(TextReader, ValueRoundTripsThroughText) {
  // The text comes back unchanged only because it is already in the writer's form: keys in byte
  // order, no spaces, and `1e+100` with its plus sign.
  const std::string text = R"({"a":[1,-2,3.5,"x\n",null,true,false,{}],"b":{"c":[]},"é":1e+100})";
  EXPECT_EQ(to_text(parse(text)), text);
}

}  // namespace
}  // namespace quill::json
