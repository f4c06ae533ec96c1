#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "shell/shell_commands.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

// Brings the process up once the main loop is ready, before any window exists: the base
// directory's .env, the event bus, the desktop host and the facade's state, the remote-control
// record, the core's start-up, the media server, the remote-control server (started on a thread
// of its own and not awaited), the monitor gain, the asset scope (the media caches and the
// backgrounds folder), and the hidden main window with the page globals, its saved geometry and
// full screen when the settings ask for it. The shell state on success; the error text that
// ends start-up otherwise. Main loop only.
std::variant<std::unique_ptr<ShellState>, std::string> setup_app(
    Application& app, api::Dispatcher& dispatcher, std::shared_ptr<Microphones> microphones);

}  // namespace quill::desktop
