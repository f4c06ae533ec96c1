#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace quill::core {

// Room for texts that stay in place as long as the arena lives: blocks that are never moved,
// so views into them stay valid while more is allocated. Not thread-safe: one owner at a time.
class TextArena {
 public:
  // `size` bytes, uninitialised. Zero bytes before the first block give null, which is still
  // a valid start for an empty view.
  char* allocate(std::size_t size) {
    if (size > left_) {
      const std::size_t block = std::max(size, kBlock);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      next_ = blocks_.back().get();
      left_ = block;
    }
    char* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace quill::core
