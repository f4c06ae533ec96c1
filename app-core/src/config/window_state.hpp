#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Saved geometry of one window. The default (no size, not maximized) is what the settings hold
// for a window that has never been saved.
struct WindowState {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool maximized = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Keys width, height (null when absent), maximized. Cannot fail.
void encode_window_state(json::Encoder& e, const WindowState& state);
// An object (width and height may be missing or null, maximized required, other keys skipped)
// or an array of exactly three values.
WindowState decode_window_state(json::Decoder& d);

// Appends the compact text form. Cannot fail.
void write_window_state_json(const WindowState& state, std::string& buffer);
json::Value window_state_to_value(const WindowState& state);

}  // namespace quill::core
