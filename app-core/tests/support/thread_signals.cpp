#include "support/thread_signals.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace quill::test {

void EventCounter::add() {
  // Notified under the lock: a waiter that sees the count may destroy the counter next.
  const std::lock_guard lock(mutex_);
  ++count_;
  changed_.notify_all();
}

int EventCounter::count() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

void EventCounter::reset() {
  const std::lock_guard lock(mutex_);
  count_ = 0;
}

bool EventCounter::wait_for(int at_least, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return count_ >= at_least; });
}

pid_t current_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

namespace {

// The thread's scheduler state ('R', 'S', ...) and the kernel function it waits in; state 0
// when the thread is gone.
std::pair<char, std::string> thread_state(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat_file(task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return {0, {}};
  std::ifstream wchan_file(task + "/wchan");
  std::string wchan;
  std::getline(wchan_file, wchan);
  return {stat[paren + 2], wchan};
}

}  // namespace

bool wait_until_blocked(pid_t tid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto [state, wchan] = thread_state(tid);
    if (state == 0) return false;
    // Without the kernel's wait channel (a hardened /proc shows "0") a sleep has to do.
    if (state == 'S' && (wchan.find("futex") != std::string::npos || wchan == "0")) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace quill::test
