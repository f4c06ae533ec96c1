#pragma once

#include <string_view>
#include <utility>

#include "facade/app_host.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "playback/event_sink.hpp"

namespace quill::api {

// Logs that an event was dropped because its payload could not be written as JSON.
void log_dropped_event(std::string_view event, const json::Error& error);

// Writes the payload with `encode(json::Encoder&)` and emits it. A payload that cannot be written
// (a path without a text form) is logged and dropped, and false is given, so that a worker can
// report its failure instead. Any thread.
template <class Encode>
bool emit_json(AppHost& host, std::string_view event, Encode&& encode) {
  json::Value payload;
  try {
    payload = json::encode_value(std::forward<Encode>(encode));
  } catch (const json::Error& error) {
    log_dropped_event(event, error);
    return false;
  }
  host.emit_app_event(event, std::move(payload));
  return true;
}

// The host as the sink of the core's events (the playback state's).
class HostEvents final : public core::EventSink {
 public:
  explicit HostEvents(AppHost& host) : host_(host) {}
  void emit(std::string_view event, json::Value payload) override {
    host_.emit_app_event(event, std::move(payload));
  }

 private:
  AppHost& host_;
};

// Emits a payload that is JSON already. Any thread.
inline void emit_value(AppHost& host, std::string_view event, json::Value payload) {
  host.emit_app_event(event, std::move(payload));
}

}  // namespace quill::api
