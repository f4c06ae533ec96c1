#include "platform/spawn_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

extern char** environ;

namespace quill::core::spawn_support {

namespace {

// Everything the child needs, made before it starts: between vfork and exec it may not
// allocate or take a lock.
struct Prepared {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int null_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int descriptor_3 = -1;
  const char* working_dir = nullptr;
  pid_t parent = 0;
  int report_fd = -1;  // the child writes its errno here when it cannot exec
};

// The kernel's own form of a signal action (x86-64, arm64 and the other common ports).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// The child runs in our memory, below the starting thread's stack, until it execs, while that
// thread waits. So it makes system calls directly: no C library function that keeps state (a
// sanitizer's interceptors included), nothing that allocates or locks. Every signal is blocked
// on entry (the starting thread blocks them all), so no handler of ours runs here.
#define QUILL_CHILD_ATTRIBUTES __attribute__((no_sanitize("address", "thread", "undefined")))

QUILL_CHILD_ATTRIBUTES [[noreturn]] void child_fails(Prepared& p, long result) {
  const int error = static_cast<int>(-result);
  ::syscall(SYS_write, p.report_fd, &error, sizeof error);
  ::syscall(SYS_exit, 127);
  __builtin_unreachable();
}

// Makes `from` the child's descriptor `to`, inheritable.
QUILL_CHILD_ATTRIBUTES long child_place(int from, int to) {
  if (from == to) return ::syscall(SYS_fcntl, to, F_SETFD, 0);
  return ::syscall(SYS_dup3, from, to, 0);
}

// syscall() reports failure as -1 and errno, and errno lives in the starting thread's memory,
// which the child shares: read it at once.
QUILL_CHILD_ATTRIBUTES long child_result(long result) {
  return result < 0 ? -errno : result;
}

QUILL_CHILD_ATTRIBUTES [[noreturn]] void child_main(Prepared& p) {
  long result = child_result(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0));
  if (result < 0) child_fails(p, result);
  // The parent may have died before the signal was armed: then nothing would end us.
  if (::syscall(SYS_getppid) != p.parent) ::syscall(SYS_exit, 127);

  const KernelSigaction fallback{SIG_DFL, 0, nullptr, 0};
  for (int signal = 1; signal <= 64; ++signal) {
    ::syscall(SYS_rt_sigaction, signal, &fallback, nullptr, sizeof(std::uint64_t));
  }
  result = child_result(child_place(p.null_fd, STDIN_FILENO));
  if (result >= 0) result = child_result(child_place(p.stdout_fd, STDOUT_FILENO));
  if (result >= 0) result = child_result(child_place(p.stderr_fd, STDERR_FILENO));
  if (result >= 0 && p.descriptor_3 >= 0) result = child_result(child_place(p.descriptor_3, 3));
  if (result < 0) child_fails(p, result);
  // Whatever a library opened without close-on-exec stays with us. Kernels before 5.11 refuse
  // the flag; ours are close-on-exec already.
  ::syscall(SYS_close_range, p.descriptor_3 >= 0 ? 4u : 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  if (p.working_dir != nullptr) {
    result = child_result(::syscall(SYS_chdir, p.working_dir));
    if (result < 0) child_fails(p, result);
  }
  const std::uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  child_fails(p, child_result(::syscall(SYS_execve, p.program, p.argv, p.envp)));
}

pid_t start(Prepared& prepared) {
  // The child's report of a failed start, or the end of file once exec has closed it. A pipe
  // rather than our shared memory, so that a vfork that copies (as under a thread sanitizer)
  // reports all the same.
  Pipe report = make_pipe();
  prepared.report_fd = report.write.get();
  prepared.parent = ::getpid();
  // vfork: the child borrows our memory and this thread waits until it has exec'd or failed,
  // so nothing is copied, however large this process is.
  const pid_t pid = ::vfork();
  if (pid == 0) child_main(prepared);
  if (pid < 0) throw os_error(errno);
  report.write.reset();
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report.read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof error) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw os_error(error);
  }
  return pid;
}

// The one thread that starts children. It is never stopped: a child's parent-death signal
// fires when the thread that started it ends.
class Launcher {
 public:
  Launcher() : thread_([this] { run(); }) { thread_.detach(); }

  pid_t launch(const std::function<pid_t()>& work) {
    Job job{&work};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    changed_.notify_all();
    changed_.wait(lock, [&job] { return job.done; });
    if (job.error) std::rethrow_exception(job.error);
    return job.pid;
  }

 private:
  struct Job {
    const std::function<pid_t()>* work;
    bool done = false;
    pid_t pid = 0;
    std::exception_ptr error;
  };

  void run() {
    // Blocked for good: the child starts with our mask, and no handler may run in it.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      pid_t pid = 0;
      std::exception_ptr error;
      try {
        pid = (*job->work)();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      job->pid = pid;
      job->error = error;
      job->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job*> jobs_;
  std::thread thread_;
};

Launcher& launcher() {
  // Reached from detached threads until the process ends, so never destroyed.
  static Launcher* const instance = [] {
    try {
      return new Launcher();
    } catch (const std::system_error& error) {
      throw CoreError::io(error);
    }
  }();
  return *instance;
}

}  // namespace

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

pid_t launch_child(const ChildLaunch& launch) {
  const UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_fd) throw os_error(errno);

  std::vector<std::string> args = launch.argv;
  std::vector<std::string> environment = launch.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp;
  if (launch.environment) {
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Prepared prepared;
  prepared.program = launch.program.c_str();
  prepared.argv = argv.data();
  prepared.envp = launch.environment ? envp.data() : environ;
  prepared.null_fd = null_fd.get();
  prepared.stdout_fd = launch.stdout_fd;
  prepared.stderr_fd = launch.stderr_fd;
  prepared.descriptor_3 = launch.descriptor_3.value_or(-1);
  prepared.working_dir = launch.working_dir ? launch.working_dir->c_str() : nullptr;
  return launcher().launch([&prepared] { return start(prepared); });
}

}  // namespace quill::core::spawn_support
