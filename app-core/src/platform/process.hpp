#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::core {

// One run of an outside program: no shell, no PATH search, the arguments passed as they are.
struct ProcessSpec {
  // Started as given; use an absolute path (a relative one would be resolved against
  // working_dir when that is set).
  std::filesystem::path program;
  // argv[1..]; argv[0] is the program path.
  std::vector<std::string> args;
  // After this the child is killed (SIGKILL) and reaped; none waits for ever.
  std::optional<std::chrono::milliseconds> timeout;
  // The child's current directory; none keeps ours.
  std::optional<std::filesystem::path> working_dir;
  // An open file handed to the child as its descriptor 3 (so that it can open "/dev/fd/3"); it
  // stays open here.
  std::optional<int> input_fd;
};

struct ProcessResult {
  // The exit status; none when the child ended by a signal (which includes a time-out).
  std::optional<int> exit_code;
  std::string stdout_data;
  std::string stderr_data;
  bool timed_out = false;

  bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// Runs the program to its end with standard input on /dev/null, and captures standard output
// and standard error (both drained as they come, so a chatty child never blocks on a full
// pipe). Output written by the child before it ended or was killed is kept; output of
// grandchildren that outlive it is not waited for. The child starts with default signals and no
// descriptor of ours, and is killed when this program ends (spawn_support::launch_child).
// Throws CoreError (I/O kind) when the program cannot be started. Any thread; blocks until the
// child has been reaped.
ProcessResult run_process(const ProcessSpec& spec);

}  // namespace quill::core
