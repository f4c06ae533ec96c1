/*
 * Stores each event under a mutex and wakes waiting tests through a condition variable.
 */
#include "support/recording_events.hpp"

#include <utility>

#include "json/writer.hpp"

namespace quill::test {

void RecordingEvents::emit(std::string_view event, json::Value payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), json::to_text(payload)});
  }
  arrived_.notify_all();
}

std::vector<RecordingEvents::Event> RecordingEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingEvents::Event> RecordingEvents::wait_for(std::size_t count,
                                                              std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  // The predicate covers events that came before the wait and spurious wake-ups; on timeout the
  // caller gets fewer than count events.
  arrived_.wait_for(lock, patience, [&] { return events_.size() >= count; });
  return events_;
}

}  // namespace quill::test
