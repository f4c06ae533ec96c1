#pragma once

#include <memory>

#include "backgrounds/import_background.hpp"
#include "dispatch/dispatcher.hpp"
#include "facade/api_state.hpp"
#include "shell/microphones.hpp"
#include "shell/remote_server.hpp"
#include "shell/window_state.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

// What the shell commands work on, built once by the setup hook.
struct ShellState {
  Application& app;
  api::ApiState api;
  api::Dispatcher& dispatcher;
  std::shared_ptr<RemoteServer> remote;
  std::shared_ptr<WindowStates> windows;
  std::shared_ptr<Microphones> microphones;
  // Destroyed before the application: waits for an import that is still running.
  std::shared_ptr<BackgroundImports> backgrounds = std::make_shared<BackgroundImports>();
};

// The thirteen commands a page calls on the shell: frontend_ready, minimize_window,
// window_immersive, load_window_state, track_window_state, the four microphone commands,
// get_media_endpoint, remote_control_info, import_custom_background and dispatch_command, the
// road to every facade command. Any other name: "command <name> not found". Argument refusals
// are thrown as ArgsError. dispatch_command runs on the dispatcher's workers and
// import_custom_background on a thread of its own, each answering when it finishes; the others
// run here. Main loop only.
void run_shell_command(ShellState& shell, Window& caller, const CommandCall& call,
                       const Responder& respond);

}  // namespace quill::desktop
