/*
 * Reads and writes a window's saved geometry through one table of fields, kWindowState. Encoding
 * and decoding both go through that table, so a field added there reaches both directions at once.
 */
#include "config/window_state.hpp"

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

constexpr auto kWindowState =
    json::record("WindowState",  //
                 json::field("width", P::Optional, &WindowState::width),
                 json::field("height", P::Optional, &WindowState::height),
                 json::field("maximized", P::Required, &WindowState::maximized));

}  // namespace

void encode_window_state(json::Encoder& e, const WindowState& state) {
  kWindowState.write(e, state);
}

WindowState decode_window_state(json::Decoder& d) {
  return kWindowState.read(d);
}

void write_window_state_json(const WindowState& state, std::string& buffer) {
  json::append_encoded(buffer, [&](json::Encoder& e) { encode_window_state(e, state); });
}

// Goes through encode_window_state like the text form, so the two outputs cannot drift apart in
// their keys.
json::Value window_state_to_value(const WindowState& state) {
  return json::encode_value([&](json::Encoder& e) { encode_window_state(e, state); });
}

}  // namespace quill::core
