#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"

namespace quill::api {

// A refusal of the host, with the text shown to the user.
struct HostError {
  std::string text;

  friend bool operator==(const HostError&, const HostError&) = default;
};

// The facade's way out to the program that hosts it (the desktop shell's DesktopHost). Shared by
// ApiState, the setup thread and the worker commands; every operation may be called from any
// thread at any time, so an implementation does its own locking.
class AppHost {
 public:
  virtual ~AppHost() = default;

  // Delivers the event to every desktop window and every remote client. Does not wait for the
  // delivery and reports nothing.
  virtual void emit_app_event(std::string_view event, json::Value payload) = 0;

  // Applies the microphone monitoring gain at once; the host clamps it to 0..2.
  virtual void set_mic_monitor_gain(float gain) = 0;

  // Lets the windows load files from `directory` and everything below it; the host's error text
  // when that fails.
  virtual std::optional<HostError> allow_asset_directory(
      const std::filesystem::path& directory) = 0;

  // The folder a song bundle is written into, given the one the page asked for (if any).
  virtual std::variant<std::filesystem::path, HostError> require_export_destination(
      const std::optional<std::string>& destination) = 0;
};

}  // namespace quill::api
