/*
 * Writes the warning that emit_json leaves behind when a payload cannot be encoded.
 */
#include "facade/events.hpp"

#include <string>

#include "log/log.hpp"

namespace quill::api {

void log_dropped_event(std::string_view event, const json::Error& error) {
  core::log_warn("[api] Dropped event " + std::string(event) + ": " + error.message());
}

}  // namespace quill::api
