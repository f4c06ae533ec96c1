#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace quill::core {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryKindOfIllFormedSequence) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {""sv, true},
      {"plain ascii\0with a nul"sv, true},
      {"\xC2\x80 \xDF\xBF"sv, true},                  // two bytes, lowest and highest
      {"\xE0\xA0\x80 \xEF\xBF\xBF"sv, true},          // three bytes
      {"\xED\x9F\xBF \xEE\x80\x80"sv, true},          // around the surrogates
      {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"sv, true},  // four bytes, up to U+10FFFF
      {"\x80"sv, false},                              // a lone continuation byte
      {"\xC0\x80"sv, false},                          // overlong NUL
      {"\xC1\xBF"sv, false},                          // overlong two bytes
      {"\xE0\x9F\xBF"sv, false},                      // overlong three bytes
      {"\xF0\x8F\xBF\xBF"sv, false},                  // overlong four bytes
      {"\xED\xA0\x80"sv, false},                      // a surrogate
      {"\xF4\x90\x80\x80"sv, false},                  // above U+10FFFF
      {"\xF5\x80\x80\x80"sv, false},                  // a lead byte no sequence starts with
      {"ok \xE2\x82"sv, false},                       // cut short at the end
      {"\xE2\x28\xA1"sv, false},                      // a continuation byte missing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace quill::core
