#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace quill::core {

// A long-running program started without a shell or PATH search.
struct ChildProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // argv[1..]
  // Set on top of the inherited environment, in this order; a name given here replaces the
  // inherited value.
  std::vector<std::pair<std::string, std::string>> env;
};

// A started child with standard input on /dev/null and standard output and standard error on
// pipes; it starts with default signals and no descriptor of ours, and is killed when this
// program ends, whichever thread started it (spawn_support::launch_child). Its process id stays
// ours until it has been reaped, so signalling it can never reach another process: signals go
// through a pidfd where the kernel has one, otherwise only to a child not yet reaped. Destroying it
// kills (SIGKILL) and reaps a child still running. All member functions may be called from any
// thread.
class ChildProcess {
 public:
  // Throws CoreError (I/O kind) when the program cannot be started.
  static std::unique_ptr<ChildProcess> spawn(const ChildProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }

  // The read ends of the child's output; each can be taken once (later calls give an empty fd).
  UniqueFd take_stdout();
  UniqueFd take_stderr();

  // Sends the signal unless the child has been reaped. Errors are ignored.
  void signal(int signal_number) noexcept;
  // Blocks until the child has ended and reaps it; later calls return at once.
  void wait() noexcept;
  // True once the child has ended (reaped or not). Never blocks.
  bool has_ended() const noexcept;

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err);

  const pid_t pid_;
  const UniqueFd pidfd_;
  mutable std::mutex mutex_;  // guards reaped_ and the pipe ends
  bool reaped_ = false;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

}  // namespace quill::core
