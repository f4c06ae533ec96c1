#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace quill::core {

// SQLite's NOCASE collation: bytes compared with A-Z folded to a-z, stopping early at a zero
// byte as SQLite's own comparison does; when they compare equal, the shorter text comes first.
// Negative, zero or positive as `a` sorts before, with or after `b`.
inline int nocase_compare(std::string_view a, std::string_view b) noexcept {
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : static_cast<int>(byte);
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int left = fold(a[i]);
    const int right = fold(b[i]);
    if (left != right) return left - right;
    if (left == 0) break;  // a zero byte in both: the lengths decide
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace quill::core
