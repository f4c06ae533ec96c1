#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "playback/event_sink.hpp"

namespace quill::core {

// Emits the event with the payload that `encode` writes. A payload without a JSON form (a path
// that is not text) is logged and dropped, as the listeners could not read it anyway. Call it
// with no lock held.
template <class Encode>
void emit_event(EventSink& events, std::string_view event, Encode&& encode) {
  json::Value payload;
  try {
    payload = json::encode_value(std::forward<Encode>(encode));
  } catch (const json::Error& error) {
    log_warn("[playback] Dropped event " + std::string(event) + ": " + error.message());
    return;
  }
  events.emit(event, std::move(payload));
}

}  // namespace quill::core
