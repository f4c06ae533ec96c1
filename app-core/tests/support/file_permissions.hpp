#pragma once

#include <cstdint>
#include <filesystem>

namespace quill::test {

// Makes the calling thread obey file permissions while the object lives, also when the tests
// run as root: the effective capabilities that read past them (DAC override and read search)
// are dropped and given back afterwards. Capabilities belong to a thread, and threads started
// meanwhile inherit the reduced set, so code under test that reads on worker threads is held to
// the permissions as well. Nothing to do for an ordinary user.
class ObeyFilePermissions {
 public:
  ObeyFilePermissions();
  ~ObeyFilePermissions();
  ObeyFilePermissions(const ObeyFilePermissions&) = delete;
  ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

 private:
  std::uint32_t dropped_ = 0;
};

// Sets a folder's permission bits while the object lives, and owner rwx afterwards, so that the
// test's temporary folder can be removed.
class ScopedMode {
 public:
  ScopedMode(std::filesystem::path path, std::filesystem::perms mode);
  ~ScopedMode();
  ScopedMode(const ScopedMode&) = delete;
  ScopedMode& operator=(const ScopedMode&) = delete;

 private:
  std::filesystem::path path_;
};

}  // namespace quill::test
