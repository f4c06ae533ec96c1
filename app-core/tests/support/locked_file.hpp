#pragma once

#include <filesystem>

namespace quill::test {

// Holds an exclusive lock (flock) on an existing file while it lives, as a writer that is
// still running holds its temporary.
class LockedFile {
 public:
  explicit LockedFile(const std::filesystem::path& path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace quill::test
