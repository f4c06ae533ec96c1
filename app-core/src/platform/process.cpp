#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core_error/core_error.hpp"
#include "platform/spawn_support.hpp"

namespace quill::core {

namespace {

using namespace spawn_support;

using Clock = std::chrono::steady_clock;

// Without a pidfd (old kernels) the child's end is noticed by polling at this interval.
constexpr int kExitPollMs = 20;

// Owns a started child until it has been reaped: if we leave early (an exception while
// collecting output), the child is killed and reaped so that neither a stray process nor a
// zombie is left behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) {
      kill();
      wait();
    }
  }

  pid_t pid() const { return pid_; }

  // Only ever our own, not yet reaped child: its pid cannot have been reused.
  void kill() const { ::kill(pid_, SIGKILL); }

  // Whether the child has ended, leaving it unreaped (so its pid stays ours).
  bool has_ended() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// Reads what is available now; closes the fd at end of file or on a read error.
void drain(UniqueFd& fd, std::string& out) {
  std::array<char, 65536> buffer;
  while (fd) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      out.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      fd.reset();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      fd.reset();
    }
  }
}

void set_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) throw os_error(errno);
}

}  // namespace

ProcessResult run_process(const ProcessSpec& spec) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  std::vector<std::string> argv{spec.program.string()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  const pid_t pid = launch_child(ChildLaunch{.program = spec.program.string(),
                                             .argv = std::move(argv),
                                             .stdout_fd = out.write.get(),
                                             .stderr_fd = err.write.get(),
                                             .descriptor_3 = spec.input_fd,
                                             .working_dir = spec.working_dir});
  Child child(pid);
  out.write.reset();
  err.write.reset();
  set_nonblocking(out.read);
  set_nonblocking(err.read);

  // Readable once the child has ended; lets one poll() wait for output and exit together.
  UniqueFd exit_fd(::pidfd_open(pid, 0));

  ProcessResult result;
  const bool has_deadline = spec.timeout.has_value();
  const Clock::time_point deadline =
      has_deadline ? Clock::now() + *spec.timeout : Clock::time_point::max();
  for (;;) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    const auto add = [&](const UniqueFd& fd) {
      if (fd) fds[count++] = pollfd{fd.get(), POLLIN, 0};
    };
    add(out.read);
    add(err.read);
    add(exit_fd);

    int wait_ms = -1;
    if (has_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
    }
    if (!exit_fd) wait_ms = wait_ms < 0 ? kExitPollMs : std::min(wait_ms, kExitPollMs);

    const int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0 && errno != EINTR) throw os_error(errno);

    // Checked before draining: once the child has ended, everything it wrote is in the pipes,
    // so one more drain collects it all, and a grandchild that still holds the pipes open
    // cannot keep us waiting.
    const bool ended = child.has_ended();
    drain(out.read, result.stdout_data);
    drain(err.read, result.stderr_data);
    if (ended) break;
    if (has_deadline && Clock::now() >= deadline) {
      child.kill();
      result.timed_out = true;
      break;
    }
  }

  const int status = child.wait();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace quill::core
