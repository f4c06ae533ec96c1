#include "common/dense_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_hasher.hpp"

namespace quill::core {
namespace {

// Keys kept by the caller, as the index expects.
struct Keys {
  DenseIndex index;
  std::vector<std::string> keys;

  std::pair<std::uint32_t, bool> add(const std::string& key, std::uint64_t hash) {
    const auto found = index.find_or_add(hash, [&](std::uint32_t n) { return keys[n] == key; });
    if (found.second) keys.push_back(key);
    return found;
  }
  std::pair<std::uint32_t, bool> add(const std::string& key) {
    return add(key, TextHasher().add(key).value());
  }
};

TEST(DenseIndex, NumbersKeysInTheOrderOfTheirFirstAppearance) {
  Keys k;
  EXPECT_EQ(k.add("b"), std::make_pair(0u, true));
  EXPECT_EQ(k.add("a"), std::make_pair(1u, true));
  EXPECT_EQ(k.add("b"), std::make_pair(0u, false));
  EXPECT_EQ(k.add(""), std::make_pair(2u, true));
  EXPECT_EQ(k.add("a"), std::make_pair(1u, false));
  EXPECT_EQ(k.index.size(), 3u);
}

TEST(DenseIndex, KeepsEveryNumberThroughGrowthAndCollidingHashes) {
  // Far more keys than the first table holds, and every tenth key with one shared hash, so
  // that growth re-places slots and probing must tell colliding keys apart by `same`.
  Keys k;
  constexpr int kCount = 20'000;
  auto hash_of = [](int i, const std::string& key) {
    return i % 10 == 0 ? 42u : TextHasher().add(key).value();
  };
  for (int i = 0; i < kCount; ++i) {
    const std::string key = "key " + std::to_string(i);
    ASSERT_EQ(k.add(key, hash_of(i, key)), std::make_pair(static_cast<std::uint32_t>(i), true));
  }
  for (int i = kCount - 1; i >= 0; --i) {
    const std::string key = "key " + std::to_string(i);
    const auto same = [&](std::uint32_t n) { return k.keys[n] == key; };
    ASSERT_EQ(k.index.find(hash_of(i, key), same), static_cast<std::uint32_t>(i));
    ASSERT_EQ(k.add(key, hash_of(i, key)), std::make_pair(static_cast<std::uint32_t>(i), false));
  }
  // A key without a number, also one whose hash collides with numbered keys.
  const std::string stranger = "stranger";
  const auto same = [&](std::uint32_t n) { return k.keys[n] == stranger; };
  EXPECT_EQ(k.index.find(42u, same), std::nullopt);
  EXPECT_EQ(k.index.find(TextHasher().add(stranger).value(), same), std::nullopt);
  EXPECT_EQ(DenseIndex().find(42u, same), std::nullopt);
  EXPECT_EQ(k.index.size(), static_cast<std::uint32_t>(kCount));
}

}  // namespace
}  // namespace quill::core
