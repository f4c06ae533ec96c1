#include "shell/setup_app.hpp"

#include <thread>

#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "library_db/listing/library_counts.hpp"
#include "media_server/media_server.hpp"
#include "paths/directories.hpp"
#include "remote_control/pairing.hpp"
#include "shell/desktop_host.hpp"
#include "shell/env_file.hpp"
#include "shell/page_globals.hpp"
#include "startup/core_startup.hpp"

namespace quill::desktop {

namespace {

std::optional<std::string> open_asset_scope(Application& app) {
  // Only what the pages show: the media caches and the backgrounds folder. The base and data
  // directories (settings, secret seed, database, log) and the model and toolchain caches stay
  // closed.
  const std::filesystem::path folders[] = {core::songs_cache_dir(), core::videos_dir()};
  for (const auto& folder : folders) {
    if (auto refused = app.asset_scope().allow_directory(folder)) {
      return "failed to allow asset protocol for cache path: " + *refused;
    }
  }
  if (auto refused = app.asset_scope().allow_directory(core::data_dir() / "backgrounds")) {
    return "failed to allow asset protocol for backgrounds path: " + *refused;
  }
  return std::nullopt;
}

}  // namespace

std::variant<std::unique_ptr<ShellState>, std::string> setup_app(
    Application& app, api::Dispatcher& dispatcher, std::shared_ptr<Microphones> microphones) {
  load_env_file(core::default_data_dir());

  server::EventBus bus = server::EventBus::create();
  api::ApiState api = api::new_api_state(std::make_shared<DesktopHost>(app, bus, *microphones));

  auto remote = std::make_shared<RemoteServer>(api, bus, core::load_remote_control());
  auto shell = std::make_unique<ShellState>(
      ShellState{app, api, dispatcher, remote, std::make_shared<WindowStates>(), microphones});

  // The updater: this build is installed by the system's packages on Linux and never checks.

  if (std::optional<std::string> failure = core::init_core()) return *failure;

  core::MediaEndpoint endpoint;
  try {
    core::start_media_server();
    endpoint = core::media_endpoint();
  } catch (const core::CoreError& error) {
    return core::fmt_core_error(error);
  }

  // Its outcome never holds start-up up; a failure is logged and kept for remote_control_info.
  std::thread([remote, &dispatcher] { start_remote_control_server(*remote, dispatcher); }).detach();

  const core::AppConfig config = core::load_app_config();
  microphones->set_monitor_gain(core::mic_monitor_gain(config));

  if (std::optional<std::string> failure = open_asset_scope(app)) return *failure;

  std::string globals;
  try {
    globals = page_globals_script(config, core::load_songs_meta_or_default(), endpoint);
  } catch (const json::Error& error) {
    return std::string(error.what());
  }

  WindowOptions main_window;
  main_window.label = std::string(kMainWindowLabel);
  main_window.path = "/";
  main_window.title = "Quillborant";
  main_window.width = 1280;
  main_window.height = 720;
  main_window.decorations = false;  // the page draws its own title bar
  main_window.visible = false;      // shown by frontend_ready
  main_window.init_scripts.push_back(std::move(globals));
  Window* window = nullptr;
  try {
    window = &app.create_window(main_window);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }

  restore_window_state(app, *window, shell->windows,
                       window_state_for_label(config, kMainWindowLabel));
  if (config.fullscreen == true) window->set_fullscreen(true);
  return shell;
}

}  // namespace quill::desktop
