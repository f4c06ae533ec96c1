#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quill::core {

// A mutex that hands itself over in the order in which threads asked for it. A plain mutex lets
// a thread that releases and at once asks again (a loop of short operations) go ahead of one
// that has waited all along; here the waiter that came first is served first, so a short
// operation waits for at most the holders that came before it. Meets Lockable for
// std::unique_lock and std::lock_guard; not recursive. Any thread.
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  // lock(), unless `stop()` holds when the caller would take its turn in the line: then false,
  // without the lock. `stop` runs under the line's own mutex, so what a thread sets before it
  // calls lock() is seen by every later caller that would queue behind it.
  template <class Stop>
  bool lock_unless(Stop&& stop) {
    std::unique_lock guard(mutex_);
    if (stop()) return false;
    const std::uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    return true;
  }
  bool try_lock() {
    const std::lock_guard guard(mutex_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }
  // Whether another thread waits for the lock; for its holder, which may hand it over early.
  bool others_waiting() const {
    const std::lock_guard guard(mutex_);
    return next_ - serving_ > 1;
  }
  void unlock() {
    {
      const std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next caller draws
  std::uint64_t serving_ = 0;  // the ticket that holds the lock, or may take it now
};

}  // namespace quill::core
