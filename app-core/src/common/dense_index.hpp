#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quill::core {

// Numbers 0, 1, 2, ... for keys in the order of their first appearance. The keys stay with the
// caller: a slot keeps a 32-bit hash of a key and its number, and `same(number)` tells whether
// the key asked for is the one with that number. Open addressing with linear probing; slots of
// eight bytes, so that many of them stay in the cache. Not thread-safe: one owner at a time.
class DenseIndex {
 public:
  // The key's number, and whether it is new (it then gets size()). `hash` is the key's 64-bit
  // hash (TextHasher); keys that are the same must give the same hash.
  template <class Same>
  std::pair<std::uint32_t, bool> find_or_add(std::uint64_t hash, Same&& same) {
    if ((static_cast<std::size_t>(count_) + 1) * 2 > slots_.size()) grow();
    const auto short_hash = static_cast<std::uint32_t>(hash ^ (hash >> 32));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = short_hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.number == kEmpty) {
        slot = Slot{short_hash, count_};
        return {count_++, true};
      }
      if (slot.hash == short_hash && same(slot.number)) return {slot.number, false};
    }
  }
  // The key's number, when the key has one.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t hash, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    const auto short_hash = static_cast<std::uint32_t>(hash ^ (hash >> 32));
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = short_hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.number == kEmpty) return std::nullopt;
      if (slot.hash == short_hash && same(slot.number)) return slot.number;
    }
  }
  std::uint32_t size() const noexcept { return count_; }

 private:
  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = kEmpty;
  };

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == kEmpty) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].number != kEmpty) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::uint32_t count_ = 0;
};

}  // namespace quill::core
