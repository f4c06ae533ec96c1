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
    writer_turn_.wait(guard, [&] { return !writing_ && !yielding_ && readers_ == 0; });
    --waiting_writers_;
    writing_ = true;
  }
  void unlock() {
    {
      const std::lock_guard guard(mutex_);
      writing_ = false;
    }
    writer_turn_.notify_all();
    reader_turn_.notify_all();
  }
  void lock_shared() {
    std::unique_lock guard(mutex_);
    ++waiting_readers_;
    reader_turn_.wait(guard, [&] { return !writing_ && (waiting_writers_ == 0 || admitted_ > 0); });
    --waiting_readers_;
    if (admitted_ > 0) --admitted_;
    ++readers_;
  }
  // For the writer that holds the lock, between the steps of a long write: the readers waiting
  // now go in (ahead of any other writer) and the lock is back with the caller once they are
  // out again. Nothing happens when no reader waits.
  void yield_to_readers() {
    std::unique_lock guard(mutex_);
    if (waiting_readers_ == 0) return;
    admitted_ = waiting_readers_;
    writing_ = false;
    yielding_ = true;  // no other writer comes in meanwhile
    reader_turn_.notify_all();
    ++waiting_writers_;
    // The readers let in count themselves out of `admitted_` as they enter.
    writer_turn_.wait(guard, [&] { return readers_ == 0 && admitted_ == 0; });
    --waiting_writers_;
    yielding_ = false;
    writing_ = true;
  }
  void unlock_shared() {
    bool last = false;
    {
      const std::lock_guard guard(mutex_);
      last = --readers_ == 0 && waiting_writers_ > 0;
    }
    // Every writer: the one yielding and those in `lock` wait for different things.
    if (last) writer_turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable writer_turn_;
  std::condition_variable reader_turn_;
  unsigned readers_ = 0;
  unsigned waiting_writers_ = 0;
  unsigned waiting_readers_ = 0;
  unsigned admitted_ = 0;  // waiting readers let in by yield_to_readers, not in yet
  bool yielding_ = false;
  bool writing_ = false;
};

}  // namespace quill::core
