#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core_error/core_error.hpp"
#include "platform/spawn_support.hpp"

extern char** environ;

namespace quill::core {

namespace {

using namespace spawn_support;

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// The inherited environment with the given variables set on top.
std::vector<std::string> build_environment(const ChildProcessSpec& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : spec.env) {
      if (variable_name(text) == name) replaced = true;
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : spec.env) {
    // A name given twice: the later value wins, as with successive setenv calls.
    std::erase_if(entries, [&](const std::string& e) { return variable_name(e) == name; });
    entries.push_back(name + "=" + value);
  }
  return entries;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const ChildProcessSpec& spec) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  std::vector<std::string> argv{spec.program.string()};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  const pid_t pid = launch_child(ChildLaunch{.program = spec.program.string(),
                                             .argv = std::move(argv),
                                             .environment = build_environment(spec),
                                             .stdout_fd = out.write.get(),
                                             .stderr_fd = err.write.get()});
  // Without a pidfd (old kernels) signals fall back to the pid, which stays ours until reaped.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(pid, std::move(pidfd), std::move(out.read), std::move(err.read)));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err)
    : pid_(pid), pidfd_(std::move(pidfd)), stdout_(std::move(out)), stderr_(std::move(err)) {}

ChildProcess::~ChildProcess() {
  signal(SIGKILL);
  wait();
}

UniqueFd ChildProcess::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(stdout_);
}

UniqueFd ChildProcess::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(stderr_);
}

void ChildProcess::signal(int signal_number) noexcept {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  if (pidfd_) {
    ::pidfd_send_signal(pidfd_.get(), signal_number, nullptr, 0);
  } else {
    ::kill(pid_, signal_number);
  }
}

void ChildProcess::wait() noexcept {
  // Waits without reaping, so that the pid stays ours while signal() may still use it; the
  // reaping itself happens under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

bool ChildProcess::has_ended() const noexcept {
  std::lock_guard lock(mutex_);
  if (reaped_) return true;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

}  // namespace quill::core
