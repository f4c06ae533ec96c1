// Messages about input that may hold a secret in the wrong place, made fit for a log.
#include <gtest/gtest.h>

#include <string>

#include "json/format.hpp"

namespace quill::json {
namespace {

TEST(RedactQuotedValues, DropsWhatTheInputHeldAndKeepsWhatWasExpected) {
  const struct {
    const char* message;
    const char* logged;
  } cases[] = {
      {R"(invalid type: string "hunter2", expected u32)",
       R"(invalid type: string "…", expected u32)"},
      {R"(invalid type: string "a \"quoted\" \\ secret", expected a map)",
       R"(invalid type: string "…", expected a map)"},
      {"invalid value: integer `-73195559123`, expected u32",
       "invalid value: integer `…`, expected u32"},
      {"invalid type: floating point `7.5`, expected u8",
       "invalid type: floating point `…`, expected u8"},
      {"unknown variant `hunter2`, expected one of `folder`, `jellyfin`, `navidrome`, `plex`",
       "unknown variant `…`, expected one of `folder`, `jellyfin`, `navidrome`, `plex`"},
      {"unknown field `hunter2`, expected `a` or `b`", "unknown field `…`, expected `a` or `b`"},
      {"missing field `data_path`", "missing field `data_path`"},
      {"invalid type: boolean `true`, expected a string",
       "invalid type: boolean `true`, expected a string"},
      {"expected `,` or `}`", "expected `,` or `}`"},
      {R"(invalid type: string "cut off)", R"(invalid type: string "…)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_quoted_values(c.message), c.logged) << c.message;
  }
}

// The mark counts only when complete and at the very start: two of its three bytes, or a mark
// after the content, are left in place.
TEST(WithoutByteOrderMark, TakesOffOnlyALeadingMark) {
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB\xBF{}"), "{}");
  EXPECT_EQ(without_byte_order_mark("{}"), "{}");
  EXPECT_EQ(without_byte_order_mark("{}\xEF\xBB\xBF"), "{}\xEF\xBB\xBF");
  EXPECT_EQ(without_byte_order_mark("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace
}  // namespace quill::json
