#pragma once

// How both ways of starting a program (run_process and ChildProcess) start it.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core_error/core_error.hpp"
#include "platform/unique_fd.hpp"

namespace quill::core::spawn_support {

inline CoreError os_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec, so that children started by other threads at the same time never inherit
// our ends and keep them open.
Pipe make_pipe();

// One program to start. Standard input is /dev/null; standard output and standard error go to
// the given descriptors.
struct ChildLaunch {
  std::string program;            // started as given, no PATH search
  std::vector<std::string> argv;  // argv[0] included
  // The whole environment; none passes ours on.
  std::optional<std::vector<std::string>> environment;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Becomes the child's descriptor 3 (it stays open here).
  std::optional<int> descriptor_3;
  std::optional<std::filesystem::path> working_dir;
};

// Starts the program and gives its pid. The child starts as it would from a shell: every
// signal at its default and none blocked, whatever our threads block or the process ignores.
// It inherits no descriptor but 0 to 2 (and 3 when given). It is killed (SIGKILL) when this
// program ends, however it ends, so that nothing it goes on writing outlives us: the
// parent-death signal follows the thread that started the child, so every child is started by
// one thread that lives as long as the process. Throws CoreError (I/O kind) with the system's
// error when the program cannot be started ("No such file or directory (os error 2)"). Any
// thread.
pid_t launch_child(const ChildLaunch& launch);

}  // namespace quill::core::spawn_support
