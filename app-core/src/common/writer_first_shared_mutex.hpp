#pragma once

#include <condition_variable>
#include <mutex>

namespace quill::core {

// A shared mutex whose waiting writer goes before readers that ask after it. The standard one
// on Linux lets new readers in while a writer waits, so readers that follow each other without
// a gap keep a writer out for as long as they come; here a writer waits only for the readers
// already inside. Meets SharedLockable for std::shared_lock and Lockable for std::unique_lock
// and std::lock_guard; not recursive. Any thread.
class WriterFirstSharedMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    ++waiting_writers_;
    writer_turn_.wait(guard, [&] { return !writing_ && readers_ == 0; });
    --waiting_writers_;
    writing_ = true;
  }
  void unlock() {
    {
      const std::lock_guard guard(mutex_);
      writing_ = false;
    }
    writer_turn_.notify_one();
    reader_turn_.notify_all();
  }
  void lock_shared() {
    std::unique_lock guard(mutex_);
    reader_turn_.wait(guard, [&] { return !writing_ && waiting_writers_ == 0; });
    ++readers_;
  }
  void unlock_shared() {
    bool last = false;
    {
      const std::lock_guard guard(mutex_);
      last = --readers_ == 0 && waiting_writers_ > 0;
    }
    if (last) writer_turn_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable writer_turn_;
  std::condition_variable reader_turn_;
  unsigned readers_ = 0;
  unsigned waiting_writers_ = 0;
  bool writing_ = false;
};

}  // namespace quill::core
