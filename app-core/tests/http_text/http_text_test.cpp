/*
 * Checks the reading of Range headers and the percent encoding and decoding of paths and forms.
 * Range results are compared as whole variants, so both the alternative and its bounds must match.
 * The encoding tests use expected text from shared helpers, then decode the encoded text again and
 * compare it with the start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_text/byte_range.hpp"
#include "http_text/percent_decoding.hpp"
#include "http_text/percent_encoding.hpp"
#include "support/percent_cases.hpp"
#include "support/range_cases.hpp"

namespace quill::core {
namespace {

using test::RangeCase;

TEST(ByteRange, SharedTable) {
  for (const RangeCase& row : test::read_range_cases()) {
    SCOPED_TRACE(row.range);
    // Ranges are read against a content of 10 bytes, whose last index is 9.
    const RangeRequest got = read_range_header(row.range, 10);
    switch (row.outcome) {
      case RangeCase::Outcome::Bytes:
        EXPECT_EQ(got, RangeRequest(ByteRange{row.first, row.last}));
        break;
      case RangeCase::Outcome::Whole:
        EXPECT_EQ(got, RangeRequest(WholeContent{}));
        break;
      case RangeCase::Outcome::Several:
        EXPECT_EQ(got, RangeRequest(SeveralRanges{}));
        break;
      case RangeCase::Outcome::Unsatisfiable:
        EXPECT_EQ(got, RangeRequest(UnsatisfiableRange{}));
        break;
    }
  }
}

TEST(ByteRange, NoHeaderOrNoContentIsTheWhole) {
  EXPECT_EQ(read_range_header(std::nullopt, 10), RangeRequest(WholeContent{}));
  // With a length of 0 no byte can be named, so a single range, a suffix, an open range and a list
  // all yield the whole content instead of an unsatisfiable range.
  for (const char* value : {"bytes=0-0", "bytes=-1", "bytes=5-", "bytes=0-1,2-3"}) {
    EXPECT_EQ(read_range_header(value, 0), RangeRequest(WholeContent{})) << value;
  }
  // The last byte of the largest content there can be.
  EXPECT_EQ(read_range_header("bytes=-1", UINT64_MAX),
            RangeRequest(ByteRange{UINT64_MAX - 1, UINT64_MAX - 1}));
}

TEST(PercentDecoding, PathsAndForms) {
  struct Row {
    std::string text;
    std::string path;  // percent_decode
    std::string form;  // form_decode
  };
  // A % without two hex digits after it stays as it is: in "%%41" the first one is kept and "%41"
  // then gives A. Only form decoding turns + into a space, and the + that comes from %2B stays a
  // plus. The NUL row passes its length because a plain literal would end at the NUL.
  const std::vector<Row> rows = {
      {"a%2Fb%5cc", "a/b\\c", "a/b\\c"},
      {"%zz%4", "%zz%4", "%zz%4"},
      {"%", "%", "%"},
      {"a+b%2B", "a+b+", "a b+"},
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"%%41", "%A", "%A"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(percent_decode(row.text), row.path) << row.text;
    EXPECT_EQ(form_decode(row.text), row.form) << row.text;
  }
}

TEST(PercentEncoding, EachSetAndTheWayBack) {
  const std::string text = test::every_byte_text();
  EXPECT_EQ(percent_encode(text), test::percent_encoded(text, test::kUnreservedEncoding));
  // The second argument names extra characters to leave unescaped.
  EXPECT_EQ(percent_encode(text, "!()*"),
            test::percent_encoded(text, test::kQueryComponentEncoding));
  EXPECT_EQ(form_encode(text), test::percent_encoded(text, test::kStockQueryEncoding));
  // A NUL byte in the kept set keeps nothing.
  EXPECT_EQ(percent_encode(std::string("a\0b", 3), std::string_view("\0", 1)), "a%00b");
  // Each encoder is paired with its own decoder.
  EXPECT_EQ(percent_decode(percent_encode(text)), text);
  EXPECT_EQ(form_decode(form_encode(text)), text);
}

}  // namespace
}  // namespace quill::core
