/*
 * Passes the command facade's requests on to the application, the event bus and the microphones,
 * and hands a refusal back as a HostError value instead of throwing.
 */
#include "shell/desktop_host.hpp"

namespace quill::desktop {

void DesktopHost::emit_app_event(std::string_view event, json::Value payload) {
  // The bus goes second because its call moves the payload away; in the other order the windows
  // would be handed a moved-from value.
  app_.emit(event, payload);
  bus_.emit(event, std::move(payload));
}

void DesktopHost::set_mic_monitor_gain(float gain) {
  microphones_.set_monitor_gain(gain);
}

std::optional<api::HostError> DesktopHost::allow_asset_directory(
    const std::filesystem::path& directory) {
  if (std::optional<std::string> refused = app_.asset_scope().allow_directory(directory)) {
    return api::HostError{"failed to allow asset protocol for " + directory.string() + ": " +
                          *refused};
  }
  return std::nullopt;
}

std::variant<std::filesystem::path, api::HostError> DesktopHost::require_export_destination(
    const std::optional<std::string>& destination) {
  if (!destination) return api::HostError{"export destination required"};
  return std::filesystem::path(*destination);
}

}  // namespace quill::desktop
