#pragma once

#include <boost/lockfree/spsc_queue.hpp>
#include <cstddef>

namespace quill::mic {

// Samples from one thread to one other thread without a lock: Boost's wait-free single-producer,
// single-consumer queue, allocated once. The producer side (push) and the consumer side (pop,
// skip, available) may each be used by one thread at a time; neither allocates, locks or blocks.
template <class T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity) : queue_(capacity) {}

  // Producer: all n values, or none when there is not room for all of them.
  bool push(const T* values, std::size_t n) noexcept {
    if (queue_.write_available() < n) return false;
    queue_.push(values, n);
    return true;
  }
  bool push(const T& value) noexcept { return queue_.push(value); }
  std::size_t free_space() const noexcept { return queue_.write_available(); }

  // Consumer: up to n values, oldest first; the count taken.
  std::size_t pop(T* out, std::size_t n) noexcept { return queue_.pop(out, n); }
  bool pop(T& out) noexcept { return queue_.pop(out); }
  std::size_t available() const noexcept { return queue_.read_available(); }
  // Consumer: drops up to n of the oldest values.
  void skip(std::size_t n) noexcept {
    T scratch[256];
    while (n > 0) {
      const std::size_t step = n < 256 ? n : 256;
      if (queue_.pop(scratch, step) == 0) return;
      n -= step;
    }
  }

  // Empties the ring. Only while neither side is in use.
  void clear() noexcept { queue_.reset(); }

 private:
  boost::lockfree::spsc_queue<T> queue_;
};

using SampleRing = SpscRing<float>;

}  // namespace quill::mic
