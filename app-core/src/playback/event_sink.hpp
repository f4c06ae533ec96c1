#pragma once

#include <string_view>

#include "json/value.hpp"

namespace quill::core {

// Where the playback operations and the audio transforms send their events ("playback-queue-
// changed", "shift-key-done", ...): every desktop window and the remote clients. The host
// implements it; the core only emits.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event with its JSON payload. Does not wait for listeners and never fails for
  // the caller. Any thread.
  virtual void emit(std::string_view event, json::Value payload) = 0;
};

}  // namespace quill::core
