#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

namespace quill::core {

namespace {

// The lock file, open and locked; empty when it cannot be made or locked.
UniqueFd lock_file_at(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // Readable by its owner only, so that no other local user can hold our lock.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return {};
  while (::flock(file.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return file;
}

}  // namespace

void FileMutex::lock() {
  mutex_.lock();
  if (depth_++ > 0) return;
  try {
    file_ = lock_file_at(lock_file_());
  } catch (...) {
    // Finding the folder failed; the in-process lock still serialises this process.
    file_.reset();
  }
}

void FileMutex::unlock() noexcept {
  if (--depth_ == 0) file_.reset();  // closing the descriptor releases the file lock
  mutex_.unlock();
}

}  // namespace quill::core
