#include "common/text_arena.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {
namespace {

TEST(TextArena, TextsStayInPlaceWhileMoreIsAllocated) {
  // Enough small texts for several blocks, one text larger than a block, and empty ones.
  TextArena arena;
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
  for (int i = 0; i < 300'000; ++i) {
    texts.push_back(i == 1000 ? std::string(3 << 20, 'L') : "text " + std::to_string(i));
    if (i % 7 == 0) texts.back().clear();
    char* at = arena.allocate(texts.back().size());
    if (!texts.back().empty()) std::memcpy(at, texts.back().data(), texts.back().size());
    views.emplace_back(at, texts.back().size());
  }
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(views[i], texts[i]) << i;
}

}  // namespace
}  // namespace quill::core
