#include "common/text_hasher.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quill::core {
namespace {

std::uint64_t hash(std::string_view a) {
  return TextHasher().add(a).value();
}

TEST(TextHasher, EqualInputsAgreeAndNearInputsDiffer) {
  EXPECT_EQ(hash("Björk"), hash(std::string("Björk")));
  // Texts of 0 to 17 bytes (whole words and tails) that differ in their last byte only.
  for (std::size_t size = 1; size <= 17; ++size) {
    std::string a(size, 'x');
    std::string b = a;
    b.back() = 'y';
    EXPECT_NE(hash(a), hash(b)) << size;
  }
  // The length of each text goes in: a zero-filled tail is not the same as a shorter text.
  EXPECT_NE(hash(std::string("a\0", 2)), hash("a"));
  EXPECT_NE(hash(""), TextHasher().value());
  // Where one text ends and the next begins matters.
  EXPECT_NE(TextHasher().add("ab").add("c").value(), TextHasher().add("a").add("bc").value());
  EXPECT_NE(TextHasher().add(std::uint64_t{1}).add("x").value(),
            TextHasher().add("x").add(std::uint64_t{1}).value());
}

}  // namespace
}  // namespace quill::core
