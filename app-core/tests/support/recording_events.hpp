#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "playback/event_sink.hpp"

namespace quill::test {

// An event sink that keeps every event, its payload as compact JSON text. Any thread.
class RecordingEvents final : public core::EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    friend bool operator==(const Event&, const Event&) = default;
  };

  void emit(std::string_view event, json::Value payload) override;

  std::vector<Event> events() const;
  // Waits until `count` events have arrived (at most `patience`), then gives them all.
  std::vector<Event> wait_for(std::size_t count,
                              std::chrono::milliseconds patience = std::chrono::seconds(30));

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Event> events_;
};

}  // namespace quill::test
