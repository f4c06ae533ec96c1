/*
 * Checks unpadded Base64 in both directions: known texts must encode to a fixed string and decode
 * back, and the decoder must refuse text that is not the one exact encoding of some bytes.
 */
#include "secret/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quill::core {
namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Base64, RfcVectorsWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode_unpadded(bytes_of(plain)), encoded);
    const auto decoded = base64_decode_unpadded(encoded);
    // ASSERT, not EXPECT: the next line dereferences the optional.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, StrictDecoderRefuses) {
  const char* cases[] = {
      "Zg==",      // padding
      "Zm8=",      // padding
      "Zm9v\nYg",  // line break
      "Zm9v Yg",   // blank
      "Zm9-",      // URL-safe alphabet
      "Zm9vY",     // one character over
      "Zh",        // leftover bits set (4 bits)
      "Zm9",       // leftover bits set (2 bits)
  };
  // Five characters leave 6 spare bits, too few for a byte. "Zh" holds 12 bits for one byte, and
  // its last four are 0001 instead of zero.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode_unpadded(text));
  }
}

}  // namespace
}  // namespace quill::core
