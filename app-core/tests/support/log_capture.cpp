/*
 * Routes the core's log lines into one process-wide buffer while a LogCapture lives. The
 * constructor empties and activates the buffer before it installs the sink, and the destructor
 * removes the sink before it deactivates the buffer. The sink appends under the mutex and wakes
 * waiters; text() copies under the same mutex.
 */
#include "support/log_capture.hpp"

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "log/log.hpp"

namespace quill::test {

namespace {

// Shared with the sink, which threads of earlier tests may still call; it is never destroyed.
struct Captured {
  std::mutex mutex;
  std::condition_variable changed;
  bool active = false;
  std::string text;
};

Captured& captured() {
  static Captured* const state = new Captured();  // never deleted, see above
  return *state;
}

void capture_sink(core::LogLevel, std::string_view line) {
  Captured& state = captured();
  {
    const std::lock_guard lock(state.mutex);
    // A thread may still be inside the sink after the capture ended; with no capture active its
    // line is dropped.
    if (!state.active) return;
    state.text.append(line);
    state.text.push_back('\n');
  }
  state.changed.notify_all();
}

}  // namespace

LogCapture::LogCapture() {
  Captured& state = captured();
  {
    const std::lock_guard lock(state.mutex);
    state.active = true;
    state.text.clear();
  }
  core::set_log_sink(&capture_sink);
}

LogCapture::~LogCapture() {
  core::set_log_sink(nullptr);
  Captured& state = captured();
  const std::lock_guard lock(state.mutex);
  state.active = false;
  state.text.clear();
}

std::string LogCapture::text() const {
  Captured& state = captured();
  const std::lock_guard lock(state.mutex);
  return state.text;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool LogCapture::wait_for(const std::string& part, std::chrono::milliseconds limit) const {
  Captured& state = captured();
  std::unique_lock lock(state.mutex);
  // The condition is tested before the first wait, so a part already logged returns true at once.
  return state.changed.wait_for(lock, limit,
                                [&] { return state.text.find(part) != std::string::npos; });
}

}  // namespace quill::test
