#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "events/event_bus.hpp"
#include "facade/app_host.hpp"
#include "shell/microphones.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

// The command facade's way out on the desktop: events to every window and onto the remote
// control's event bus, the monitor gain, the asset scope and export destinations. Every
// operation: any thread.
class DesktopHost final : public api::AppHost {
 public:
  // The application and the microphones outlive every command (they last until the process
  // ends).
  DesktopHost(Application& app, server::EventBus bus, Microphones& microphones)
      : app_(app), bus_(std::move(bus)), microphones_(microphones) {}

  // To every window's page (a name the windows refuse is dropped there), then onto the bus
  // (always, whether anyone listens or not).
  void emit_app_event(std::string_view event, json::Value payload) override;
  // Clamped to [0, 2].
  void set_mic_monitor_gain(float gain) override;
  // "failed to allow asset protocol for <path>: <reason>" when the scope refuses it.
  std::optional<api::HostError> allow_asset_directory(
      const std::filesystem::path& directory) override;
  // The given destination; "export destination required" without one.
  std::variant<std::filesystem::path, api::HostError> require_export_destination(
      const std::optional<std::string>& destination) override;

 private:
  Application& app_;
  server::EventBus bus_;
  Microphones& microphones_;
};

}  // namespace quill::desktop
