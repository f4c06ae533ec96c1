/*
 * Parses one nested text and writes it back with its keys sorted.
 */
#include <gtest/gtest.h>

#include "json/text_decoder.hpp"
#include "json/writer.hpp"

TEST(JsonSmoke, RoundTrip) {
  auto v = quill::json::parse(R"({"b":[1,-2,3.5,"x",null,true],"a":{}})");
  EXPECT_EQ(quill::json::to_text(v), R"({"a":{},"b":[1,-2,3.5,"x",null,true]})");
}
