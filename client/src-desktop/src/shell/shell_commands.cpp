/*
 * Turns a page's call into work on the shell state: run_shell_command compares the command's name
 * down an if chain and answers through the Responder it was given. Window, settings and endpoint
 * commands are answered before it returns. dispatch_command and import_custom_background hand the
 * Responder on, so their answer can come after the function has returned.
 */
#include "shell/shell_commands.hpp"

#include "backgrounds/import_background.hpp"
#include "config/window_state.hpp"
#include "json/writer.hpp"
#include "media_server/media_server.hpp"
#include "startup/core_startup.hpp"
#include "webview/command_args.hpp"

namespace quill::desktop {

namespace {

void dispatch_command(ShellState& shell, const CommandArgs& args, const Responder& respond) {
  std::string name = args.text("name");
  json::Value payload = args.value("payload");
  // The responder is captured by value, because this function can have returned by the time a
  // worker finishes.
  shell.dispatcher.submit(shell.api, std::move(name), std::move(payload),
                          [respond](api::CommandResult result) {
                            if (auto* error = std::get_if<api::ApiError>(&result)) {
                              // The page sees the message alone; the status stays here.
                              respond.fail(std::move(error->message));
                            } else if (auto* text = std::get_if<json::Encoded>(&result)) {
                              respond.ok_text(text->text);
                            } else {
                              // The two tests above leave json::Value as the remaining
                              // alternative; std::get would throw if the variant gained another.
                              respond.ok(std::get<json::Value>(std::move(result)));
                            }
                          });
}

}  // namespace

void run_shell_command(ShellState& shell, Window& caller, const CommandCall& call,
                       const Responder& respond) {
  const std::string& name = call.name;
  const CommandArgs args(name, call.args);

  if (name == "dispatch_command") {
    dispatch_command(shell, args, respond);
  } else if (name == "frontend_ready") {
    // The main window is created hidden, and this call from its page is what shows it.
    caller.show();
    respond.ok(nullptr);
    // Only now: the work would compete with the web view's start.
    core::start_background_work();
  } else if (name == "minimize_window") {
    caller.minimize();
    respond.ok(nullptr);
  } else if (name == "window_immersive") {
    respond.ok(caller.is_fullscreen());
  } else if (name == "load_window_state") {
    auto state = load_window_state(args.text("label"));
    if (auto* error = std::get_if<std::string>(&state)) {
      respond.fail(std::move(*error));
    } else {
      respond.ok(core::window_state_to_value(std::get<core::WindowState>(state)));
    }
  } else if (name == "track_window_state") {
    // The optional carries the error text, so a value here means failure and an empty one success.
    if (auto error = track_window_state(shell.app, shell.windows, args.text("label"))) {
      respond.fail(std::move(*error));
    } else {
      respond.ok(nullptr);
    }
  } else if (is_microphone_command(name)) {
    run_microphone_command(*shell.microphones, shell.app, call, respond);
  } else if (name == "get_media_endpoint") {
    const core::MediaEndpoint endpoint = core::media_endpoint();
    respond.ok(
        json::encode_value([&](json::Encoder& e) { core::encode_media_endpoint(e, endpoint); }));
  } else if (name == "remote_control_info") {
    respond.ok(remote_control_info(*shell.remote));
  } else if (name == "import_custom_background") {
    shell.backgrounds->run(call.args, respond);
  } else {
    // Same wording as Application::handle_page_message uses when no handler is set, so a page sees
    // one text for both.
    respond.fail("command " + name + " not found");
  }
}

}  // namespace quill::desktop
