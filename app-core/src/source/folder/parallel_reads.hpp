#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/parallel_parts.hpp"
#include "core_error/core_error.hpp"

namespace quill::core {

// One read: its value, or the message of the CoreError it failed with.
template <class T>
struct ReadResult {
  std::optional<T> value;
  std::string error;
};

// Reads items 0, 1, 2, ... on worker threads, one per core, while the owner takes the results
// one by one in that order. Workers run at most a window of items ahead of the owner, so a huge
// folder does not pile up read songs in memory; the window is wide enough that one read held up
// (its thread preempted, a slow disk) does not stop the other workers while the owner waits for
// it. Once `go_on` gives false the remaining items are not read (their results are empty): the
// owner is expected to stop taking. A failure other than a CoreError is thrown again by `take`.
// `cores_left` cores are left to other busy threads (one that consumes the results on a thread of
// its own and would otherwise wait for a core behind the readers) while at least two stay for
// reading: on two cores a consumer that needs less than a core of its own shares them with two
// readers, where one reader would leave the rest of its core idle. On a single core the owner
// reads. The owner's thread only: take, the destructor (which waits for the reads in progress).
template <class T>
class ParallelReads {
 public:
  ParallelReads(std::size_t count, std::function<T(std::size_t)> read, std::function<bool()> go_on,
                unsigned cores_left = 0)
      : count_(count), read_(std::move(read)), go_on_(std::move(go_on)) {
    const unsigned cores = usable_cores();
    const unsigned reading =
        std::max(cores > cores_left ? cores - cores_left : 0u, std::min(cores, 2u));
    const std::size_t threads = std::min<std::size_t>({reading, count, 64});
    if (threads < 2) return;  // read in take, on the owner's thread
    window_ = threads * kWindowPerThread;
    ring_.resize(window_);
    workers_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  ParallelReads(const ParallelReads&) = delete;
  ParallelReads& operator=(const ParallelReads&) = delete;

  ~ParallelReads() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // The result of item `index`, the next one in order; waits for it.
  ReadResult<T> take(std::size_t index) {
    if (workers_.empty()) return read_one(index).result;
    std::unique_lock lock(mutex_);
    Slot& slot = ring_[index % window_];
    if (!is_done(index)) {
      // Woken for one item, the owner would sleep again at the next: a wake-up per file. It
      // waits for a run of them instead (within the window, so the workers get there).
      awaited_ = index;
      awaited_last_ = std::min(index + std::min(kAwaitedRun, window_), count_) - 1;
      ready_.wait(lock, [&] { return awaited_done(); });
      awaited_ = kNobody;
    }
    Slot taken = std::move(slot);
    slot = Slot{};
    taken_ = index + 1;
    // Waking the workers for every taken item would cost a round of wake-ups per file; they
    // sleep until half the window is free and then go on together.
    const bool wake = idle_workers_ > 0 && next_ - taken_ <= window_ / 2;
    lock.unlock();
    if (wake) room_.notify_all();
    if (taken.fault) std::rethrow_exception(taken.fault);
    return std::move(taken.result);
  }

 private:
  // Items each worker may be ahead of the owner. At some 50 µs a song, the other workers read
  // for 12 ms or more before a window of 256 each fills behind one held-up read (a time slice the
  // scheduler gave another thread is 3 to 4 ms); with 32 each they stopped after 1.6 ms.
  static constexpr std::size_t kWindowPerThread = 256;
  // Items the owner waits for at once when it has caught up with the workers.
  static constexpr std::size_t kAwaitedRun = 64;

  struct Slot {
    std::size_t index = 0;
    bool done = false;
    ReadResult<T> result;
    std::exception_ptr fault;
  };

  // Under the lock.
  bool is_done(std::size_t index) const {
    const Slot& slot = ring_[index % window_];
    return slot.done && slot.index == index;
  }
  bool awaited_done() const { return is_done(awaited_) && is_done(awaited_last_); }

  Slot read_one(std::size_t index) {
    Slot slot;
    slot.index = index;
    slot.done = true;
    if (!go_on_()) return slot;
    try {
      slot.result.value.emplace(read_(index));
    } catch (const CoreError& error) {
      slot.result.error = error.what();
    } catch (...) {
      slot.fault = std::current_exception();
    }
    return slot;
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stop_ && next_ < count_ && next_ >= taken_ + window_) {
        ++idle_workers_;
        room_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < taken_ + window_; });
        --idle_workers_;
      }
      if (stop_ || next_ >= count_) return;
      const std::size_t index = next_++;
      lock.unlock();
      Slot slot = read_one(index);
      lock.lock();
      ring_[index % window_] = std::move(slot);
      if (awaited_ != kNobody && awaited_done()) ready_.notify_one();  // only the owner waits
    }
  }

  const std::size_t count_;
  const std::function<T(std::size_t)> read_;
  const std::function<bool()> go_on_;
  std::size_t window_ = 0;

  std::mutex mutex_;
  std::condition_variable ready_;  // the awaited result is in
  std::condition_variable room_;   // half the window is free, or the reads end
  std::vector<Slot> ring_;         // item i in slot i % window_
  std::size_t next_ = 0;           // the next item to read
  std::size_t taken_ = 0;          // items the owner has taken
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::size_t awaited_ = kNobody;  // the item the owner waits for
  std::size_t awaited_last_ = 0;   // and the last of the run it waits for with it
  std::size_t idle_workers_ = 0;   // workers waiting for room in the window
  bool stop_ = false;
  std::vector<std::thread> workers_;  // last: joined before the members above go
};

}  // namespace quill::core
