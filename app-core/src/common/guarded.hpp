#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quill::core {

namespace detail {
// Whether the exception being handled is an E; call only from a handler.
template <class E>
bool handling() {
  try {
    throw;
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace detail

// A value behind a lock of its own. An operation that fails while holding the lock may have
// left the value half changed, so the lock then breaks for good and every later operation is
// refused: the caller decides what a refusal means (an error, or the default value). An exception
// of type `Intact` (none when void) is a refusal that leaves the value as it was: it passes
// through without breaking the lock. `Mutex` is std::mutex or another lockable (a fair one).
template <class T, class Mutex = std::mutex, class Intact = void>
class Guarded {
 public:
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) alone on the value and gives its result (true for a function without one);
  // none when the lock is broken. An exception leaving fn propagates, and breaks the lock unless
  // it is an Intact. Any thread; holds this lock only.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return run(fn);
  }

  // `with`, unless the lock's `lock_unless(stop)` gives up (a FairMutex): then none, with
  // `stopped` set. Any thread.
  template <class Stop, class Fn>
  auto with_unless(Stop&& stop, bool& stopped, Fn&& fn) {
    stopped = !mutex_.lock_unless(stop);
    if (stopped) return Result<Fn>();
    std::lock_guard lock(mutex_, std::adopt_lock);
    return run(fn);
  }

  // The lock itself, for what it tells of its waiters (FairMutex::others_waiting).
  const Mutex& mutex() const noexcept { return mutex_; }

  // A copy of the value; none when the lock is broken.
  std::optional<T> copy() {
    return with([](const T& value) { return value; });
  }

 private:
  template <class Fn>
  using Result = std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<Fn&, T&>>,
                                                  bool, std::invoke_result_t<Fn&, T&>>>;

  template <class Fn>
  Result<Fn> run(Fn& fn) {
    if (broken_) return Result<Fn>();
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&, T&>>) {
        fn(value_);
        return Result<Fn>(true);
      } else {
        return Result<Fn>(fn(value_));
      }
    } catch (...) {
      if constexpr (!std::is_void_v<Intact>) {
        if (detail::handling<Intact>()) throw;
      }
      broken_ = true;
      throw;
    }
  }

  Mutex mutex_;
  bool broken_ = false;
  T value_{};
};

}  // namespace quill::core
