#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "microphones/audio_host.hpp"

namespace quill::mic {

// Threads whose work outlasted the caller's wait: a stream build that hangs in a driver, a
// device worker whose start-up timed out. They are joined once they end (reap, called by the
// capture commands) so no waiting caller is held by them. Holds its lock only for list changes.
class Stragglers {
 public:
  Stragglers() = default;
  Stragglers(const Stragglers&) = delete;
  Stragglers& operator=(const Stragglers&) = delete;
  // Joins the threads that ended; the others are left to end on their own.
  ~Stragglers();

  // `done` turns true when the thread's work has ended. Any thread.
  void adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> done);
  // Joins every adopted thread that has ended. Any thread.
  void reap();
  std::size_t waiting() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Runs `build` on a thread of its own and waits up to `timeout` for it: its result, or its
// AudioError rethrown. When it takes longer, throws AudioError("timed out after N ms"); the
// thread goes to `stragglers` and destroys whatever it builds later itself.
template <class T>
T build_with_timeout(Stragglers& stragglers, std::chrono::milliseconds timeout,
                     std::function<T()> build) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool ready = false;
    bool abandoned = false;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([state, done, build = std::move(build)] {
    std::optional<T> late;
    {
      std::optional<T> value;
      std::exception_ptr error;
      try {
        value.emplace(build());
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(state->mutex);
      state->ready = true;
      if (state->abandoned) {
        late = std::move(value);
      } else {
        state->value = std::move(value);
        state->error = error;
      }
      state->cv.notify_all();
    }
    late.reset();
    done->store(true);
  });
  std::unique_lock lock(state->mutex);
  if (!state->cv.wait_for(lock, timeout, [&] { return state->ready; })) {
    state->abandoned = true;
    lock.unlock();
    stragglers.adopt(std::move(thread), done);
    throw AudioError("timed out after " + std::to_string(timeout.count()) + " ms");
  }
  lock.unlock();
  thread.join();
  if (state->error) std::rethrow_exception(state->error);
  return std::move(*state->value);
}

}  // namespace quill::mic
