#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quill::core {

// A 64-bit hash of texts and numbers, eight bytes at a time, for in-memory tables only (not
// stable across versions, not for anything stored or sent). The length of each text goes in
// too, so that ("ab", "c") and ("a", "bc") differ. Any thread; no shared state.
class TextHasher {
 public:
  TextHasher& add(std::string_view text) noexcept {
    mix(text.size());
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      mix(word);
    }
    if (at < text.size()) {
      std::uint64_t tail = 0;
      std::memcpy(&tail, text.data() + at, text.size() - at);
      mix(tail);
    }
    return *this;
  }
  TextHasher& add(std::uint64_t value) noexcept {
    mix(value);
    return *this;
  }
  std::uint64_t value() const noexcept { return state_ ^ (state_ >> 29); }

 private:
  void mix(std::uint64_t word) noexcept {
    state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ULL;
    state_ ^= state_ >> 32;
  }
  std::uint64_t state_ = 0x243F6A8885A308D3ULL;
};

}  // namespace quill::core
