#pragma once

// Pieces shared by the two ways of starting a program (run_process and ChildProcess).

#include <spawn.h>

#include <system_error>

#include "core_error/core_error.hpp"
#include "platform/unique_fd.hpp"

namespace quill::core::spawn_support {

inline CoreError os_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

inline void check(int rc) {
  if (rc != 0) throw os_error(rc);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec, so that children started by other threads at the same time never inherit
// our ends and keep them open.
Pipe make_pipe();

class SpawnFileActions {
 public:
  SpawnFileActions() { check(::posix_spawn_file_actions_init(&actions_)); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() { check(::posix_spawnattr_init(&attr_)); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace quill::core::spawn_support
