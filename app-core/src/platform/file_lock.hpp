#pragma once

#include <filesystem>
#include <mutex>

#include "platform/unique_fd.hpp"

namespace quill::core {

// Serialises the load-change-save of one file among the threads of this process and, through
// an advisory lock (flock) on a lock file, among every process that locks the same lock file: a
// second running copy, a one-shot command, a test. Reentrant on one thread: only the outermost
// hold takes the file lock, since two descriptors of one process would wait for each other.
// Meets BasicLockable, for std::lock_guard.
class FileMutex {
 public:
  // Where the lock file is; asked at each outermost lock, as its folder may change.
  using LockFilePath = std::filesystem::path (*)();

  explicit FileMutex(LockFilePath lock_file) noexcept : lock_file_(lock_file) {}
  FileMutex(const FileMutex&) = delete;
  FileMutex& operator=(const FileMutex&) = delete;

  // Waits for both locks. When the lock file cannot be made (a read-only folder), only the
  // in-process lock is held: the write that follows reports the real cause. Any thread.
  void lock();
  // Releases what the matching lock took. The holding thread only.
  void unlock() noexcept;

  // The in-process lock alone, for a read that changes nothing another process relies on: it
  // makes no lock file. The outermost lock() taken inside it still takes the file lock.
  std::recursive_mutex& in_process() noexcept { return mutex_; }

 private:
  LockFilePath lock_file_;
  std::recursive_mutex mutex_;
  int depth_ = 0;  // guarded by mutex_
  UniqueFd file_;  // guarded by mutex_; open while depth_ > 0
};

}  // namespace quill::core
