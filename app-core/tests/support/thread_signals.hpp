#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quill::test {

// Counts events reported from any thread; a test waits on a condition until the count reaches
// a number instead of polling it.
class EventCounter {
 public:
  void add();
  int count() const;
  void reset();
  // False when `limit` passed before the count reached `at_least`.
  bool wait_for(int at_least, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
};

// The kernel's id of the calling thread, for wait_until_blocked.
pid_t current_thread_id();

// Waits until the thread `tid` of this process sleeps on a lock (a futex), which is how a test
// knows that another thread has reached a lock the test holds. False when the thread ended or
// `limit` passed first.
bool wait_until_blocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace quill::test
