/*
 * Follows the size and maximized flag of the main and playback windows and keeps them in the
 * settings. track_window enters a window in the shared WindowStates and attaches an event handler:
 * resizes go into the map, and a close request turns the entry into the state to save. Tracking
 * has to come first, since sizes and updates for a label with no entry are dropped.
 */
#include "shell/window_state.hpp"

#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "logging/logging.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

void WindowStates::track(const std::string& label, const core::WindowState& initial) {
  const std::lock_guard lock(mutex_);
  // Replacing also forgets the last size seen, so a resize from before this call cannot overwrite
  // the new initial state.
  entries_.insert_or_assign(label, Entry{initial, std::nullopt});
}

void WindowStates::resized(const std::string& label, std::uint32_t width, std::uint32_t height) {
  const std::lock_guard lock(mutex_);
  if (auto entry = entries_.find(label); entry != entries_.end()) {
    entry->second.last_size = std::pair{width, height};
  }
}

std::optional<core::WindowState> WindowStates::update(const std::string& label, bool maximized) {
  const std::lock_guard lock(mutex_);
  auto entry = entries_.find(label);
  if (entry == entries_.end()) return std::nullopt;
  core::WindowState& state = entry->second.state;
  state.maximized = maximized;
  // With 1280 x 720 stored and a resize to 1920 x 1080 seen, a maximized window keeps 1280 x 720
  // and a normal one gets 1920 x 1080. With no resize seen, the stored sizes stay, even if they
  // are empty.
  if (!maximized && entry->second.last_size) {
    state.width = entry->second.last_size->first;
    state.height = entry->second.last_size->second;
  }
  return state;
}

core::WindowState window_state_for_label(const core::AppConfig& config, std::string_view label) {
  if (label == kMainWindowLabel) return config.desktop_window;
  if (label == kPlaybackWindowLabel) return config.playback_window;
  return core::WindowState{};
}

namespace {

bool is_known_label(std::string_view label) {
  return label == kMainWindowLabel || label == kPlaybackWindowLabel;
}

}  // namespace

std::variant<core::WindowState, std::string> load_window_state(std::string_view label) {
  // Checked first because window_state_for_label would answer an unknown label with default
  // geometry instead of an error.
  if (!is_known_label(label)) return std::string(kUnsupportedWindowLabel);
  return window_state_for_label(core::load_app_config(), label);
}

std::optional<std::string> track_window_state(Application& app,
                                              const std::shared_ptr<WindowStates>& states,
                                              std::string_view label) {
  if (!is_known_label(label)) return std::string(kUnsupportedWindowLabel);
  Window* window = app.find_window(label);
  if (window == nullptr) return std::string(kWindowNotFound);
  // The page has applied size and maximized state itself; only the following starts here.
  track_window(app, *window, states, window_state_for_label(core::load_app_config(), label));
  return std::nullopt;
}

void restore_window_state(Application& app, Window& window,
                          const std::shared_ptr<WindowStates>& states,
                          const core::WindowState& state) {
  if (state.width && state.height) window.set_inner_size(*state.width, *state.height);
  if (state.maximized) window.maximize();
  track_window(app, window, states, state);
}

void track_window(Application& app, Window& window, const std::shared_ptr<WindowStates>& states,
                  const core::WindowState& initial) {
  states->track(window.label(), initial);
  // The handler shares ownership of the states but only refers to the application, which must
  // outlive it.
  window.on_event([&app, states](Window& tracked, const WindowEvent& event) {
    switch (event.kind) {
      case WindowEventKind::Resized:
        states->resized(tracked.label(), event.width, event.height);
        break;
      case WindowEventKind::CloseRequested:
        // Saved while the window still exists: once destroyed it is left out of
        // Application::windows(), so save_all_window_states would miss it.
        if (auto state = states->update(tracked.label(), tracked.is_maximized())) {
          save_window_state(tracked.label(), *state);
        }
        break;
      case WindowEventKind::Destroyed:
        if (tracked.label() == kMainWindowLabel) app.exit(0);
        break;
    }
  });
}

void save_window_state(std::string_view label, const core::WindowState& state) {
  // The choice below takes any label other than main for playback, so unknown ones must stop here.
  if (!is_known_label(label)) return;
  // A failed save is logged and goes no further, so closing the window or leaving the application
  // carries on.
  try {
    core::update_app_config([&](core::AppConfig& config) {
      (label == kMainWindowLabel ? config.desktop_window : config.playback_window) = state;
    });
  } catch (const core::CoreError& error) {
    log_shell_error("could not save the window state",
                    {{"window", label}, {"error", core::fmt_core_error(error)}});
  } catch (const std::exception& error) {
    log_shell_error("could not save the window state",
                    {{"window", label}, {"error", error.what()}});
  }
}

void save_all_window_states(Application& app, WindowStates& states) {
  for (Window* window : app.windows()) {
    if (auto state = states.update(window->label(), window->is_maximized())) {
      save_window_state(window->label(), *state);
    }
  }
}

}  // namespace quill::desktop
