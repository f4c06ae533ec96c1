/*
 * Reads the open descriptors from /proc/self/fd, then asks fcntl for each one's FD_CLOEXEC flag.
 */
#include "support/descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>

namespace quill::test {

std::set<int> inheritable_descriptors() {
  std::set<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      // atoi gives 0 for "." and "..", so the lower bound drops them too.
      if (fd >= 3 && fd != ::dirfd(dir)) open.insert(fd);
    }
    ::closedir(dir);
  }
  std::set<int> inheritable;
  for (const int fd : open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.insert(fd);
  }
  return inheritable;
}

}  // namespace quill::test
