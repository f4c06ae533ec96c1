/*
 * Brings the desktop program up in stages, runs its main loop and takes it down again. The
 * application's options are made on a separate thread and the application is created from them;
 * setup then yields the shell state that the command handler works on. Both handlers are installed
 * before the loop starts. When the loop ends, the process either returns its exit code or replaces
 * itself with a fresh start of the program.
 */
#include "shell/run.hpp"

#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "analyzer_client/analyzer_server.hpp"
#include "library_db/store/connection.hpp"
#include "logging/logging.hpp"
#include "microphones/portaudio_host.hpp"
#include "paths/directories.hpp"
#include "shell/setup_app.hpp"
#include "shell/shell_commands.hpp"
#include "static_files/embedded_files.hpp"

namespace quill::desktop {

namespace {

constexpr std::size_t kContextStack = 0x800000;  // 8 MiB

// What the application is made of: the pages, the asset scope and the platform's name.
ApplicationOptions make_context() {
  ApplicationOptions options;
  const server::EmbeddedFiles& files = server::EmbeddedFiles::builtin();
  // The lookup keeps a reference to the built-in files, so they must live as long as the options
  // and whatever takes them over.
  options.files.lookup = [&files](std::string_view name) { return files.lookup(name); };
  options.files.content_type = [](std::string_view name) {
    return std::string(server::mime_type_for(name));
  };
  options.asset_scope = std::make_shared<AssetScope>([] {
    return std::vector<std::filesystem::path>{core::default_data_dir(), core::data_dir()};
  });
  utsname system{};
  std::string os = ::uname(&system) == 0 ? system.sysname : "linux";
  // "Linux" becomes "linux". The cast to unsigned char is needed because tolower is undefined for
  // negative char values.
  for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  options.os_name = os;
  return options;
}

// Runs `work` on a thread with the given stack and waits for it. The error text when the
// thread cannot be made.
std::optional<std::string> run_on_thread(std::size_t stack, const std::function<void()>& work) {
  // An exception that leaves `work` would end the process, since nothing on the new thread catches
  // it; callers have to catch inside `work`.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  auto body = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  // Only the address of `work` is passed, which holds because the join below comes before the
  // return. The const_cast merely fits the void pointer, and the body reads it as const again.
  const int rc =
      pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error number and does not set errno, so rc itself goes to strerror.
  if (rc != 0) return std::strerror(rc);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

int fail(const std::string& text) {
  log_shell_error(text);
  std::cerr << text << '\n';
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  // Comes first because fail and the exit handler write to the log.
  init_logging();

  std::optional<ApplicationOptions> context;
  bool context_failed = false;
  if (auto error = run_on_thread(kContextStack, [&] {
        try {
          context = make_context();
        } catch (...) {
          context_failed = true;
        }
      })) {
    return fail("unable to create thread with 8MiB stack: " + *error);
  }
  // Reading the flag and the options without a lock is fine here: the join in run_on_thread orders
  // the other thread's writes before this line.
  if (context_failed || !context) {
    std::cerr << "the application's context failed during creation\n";
    return 101;
  }

  auto created = Application::create(std::move(*context));
  if (auto* error = std::get_if<std::string>(&created)) {
    return fail("Quillborant needs a graphical desktop to open its window (" + *error + ").");
  }
  std::unique_ptr<Application> app = std::move(std::get<std::unique_ptr<Application>>(created));

  // Lives until the process ends: commands and the remote-control server hold it.
  api::Dispatcher& dispatcher = *api::Dispatcher::create().release();

  // Only the factory is stored here; the audio layer is not started until the first microphone
  // command asks for the service.
  auto microphones = std::make_shared<Microphones>(&mic::create_portaudio_host);
  auto set_up = setup_app(*app, dispatcher, microphones);
  if (auto* error = std::get_if<std::string>(&set_up)) {
    return fail("Failed to setup app: " + *error);
  }
  std::unique_ptr<ShellState> shell = std::move(std::get<std::unique_ptr<ShellState>>(set_up));

  // The handler refers to the local shell pointer, so it is installed after setup has filled it,
  // and the shell must stay in place while the loop can deliver commands.
  app->set_command_handler([&shell](Window& caller, CommandCall call, Responder respond) {
    run_shell_command(*shell, caller, call, respond);
  });
  app->set_run_event_handler([&app, &shell](RunEvent event) {
    // Window states are saved at the exit request, ahead of the shutdown work. Every other event
    // takes the shutdown branch, so a new RunEvent value would need a case of its own.
    if (event == RunEvent::ExitRequested) {
      save_all_window_states(*app, *shell->windows);
    } else {
      log_shell_info("application exiting, shutting the analyzer down");
      core::shutdown_analyzer_server();
      // The next start need not check the library file page by page.
      core::note_library_clean_shutdown();
    }
  });

  const int code = app->run();
  // On success execv does not return and no destructor of this process runs. The /proc link names
  // the running executable whatever the working directory or PATH; after a failure the loop's exit
  // code is returned as usual.
  if (app->restart_requested()) {
    ::execv("/proc/self/exe", argv);
    std::cerr << "could not start the program again: " << std::strerror(errno) << '\n';
  }
  (void)argc;
  return code;
}

}  // namespace quill::desktop
