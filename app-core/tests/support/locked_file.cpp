/*
 * Opens an existing file read-only and takes a non-blocking exclusive flock on it, which lasts
 * until the destructor closes the descriptor.
 */
#include "support/locked_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

namespace quill::test {

LockedFile::LockedFile(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("cannot lock " + path.string());
  }
}

LockedFile::~LockedFile() {
  ::close(fd_);
}

}  // namespace quill::test
