#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "config/app_config.hpp"
#include "config/window_state.hpp"

namespace quill::desktop {

class Application;
class Window;

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPlaybackWindowLabel = "playback";
inline constexpr std::string_view kUnsupportedWindowLabel = "unsupported window label";
inline constexpr std::string_view kWindowNotFound = "window not found";

// The geometry the shell follows for each tracked window, by label. Entries are added by
// track_window and never removed. Every method: any thread; the mutex is held for the map
// operation alone, never across a settings read or write.
class WindowStates {
 public:
  // Adds or replaces the entry: `initial` to be saved next, no size seen yet.
  void track(const std::string& label, const core::WindowState& initial);
  // A resize of a tracked window: its last inner size.
  void resized(const std::string& label, std::uint32_t width, std::uint32_t height);
  // The state to save now: the maximized flag as given and, when not maximized, the last size
  // seen (the stored sizes stay while maximized). None for an untracked label.
  std::optional<core::WindowState> update(const std::string& label, bool maximized);

 private:
  struct Entry {
    core::WindowState state;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_size;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// desktop_window for "main", playback_window for "playback", the default for any other label.
core::WindowState window_state_for_label(const core::AppConfig& config, std::string_view label);

// The stored state of "main" or "playback"; "unsupported window label" otherwise. Reads the
// settings.
std::variant<core::WindowState, std::string> load_window_state(std::string_view label);

// Follows the window named `label` from its stored state on; "unsupported window label" or
// "window not found". Main loop only.
std::optional<std::string> track_window_state(Application& app,
                                              const std::shared_ptr<WindowStates>& states,
                                              std::string_view label);

// Applies the stored size (only when both sizes are there) and maximized flag, then tracks the
// window. Main loop only.
void restore_window_state(Application& app, Window& window,
                          const std::shared_ptr<WindowStates>& states,
                          const core::WindowState& state);

// Tracks `window` from `initial` and attaches the handler that follows its resizes, saves on a
// close request and, for "main", ends the application with code 0 once it is destroyed. Every
// call attaches one more handler. Main loop only.
void track_window(Application& app, Window& window, const std::shared_ptr<WindowStates>& states,
                  const core::WindowState& initial);

// Stores the state in the settings ("main": desktop_window, "playback": playback_window; any
// other label: nothing) in one locked load-change-save of config.json. Any thread.
void save_window_state(std::string_view label, const core::WindowState& state);

// On an exit request: the state of every open tracked window, each saved. Main loop only.
void save_all_window_states(Application& app, WindowStates& states);

}  // namespace quill::desktop
