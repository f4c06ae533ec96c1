#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "facade/api_error.hpp"
#include "facade/api_state.hpp"
#include "json/value.hpp"
#include "setup/first_run_setup.hpp"

namespace quill::api {

// Runs blocking work on the calling thread (a blocking pool's thread). Work that ends by an
// exception instead of an answer gives 500 "blocking command failed: task failed: <what>" (for
// work with bare_failure_text, "task failed: <what>" alone).
CommandResult run_blocking_work(const BlockingWork& work);

struct DispatcherOptions {
  // The runtime's workers, on which submit() runs commands.
  unsigned runtime_threads = 4;
  // The blocking pool: commands waiting on the network, a transcode or a long walk of the disk.
  unsigned blocking_threads = 8;
  // Long work that reports by events (the setup, key and tempo shifts, stems, stock videos). A
  // bounded set of threads: work beyond it waits for a free one instead of a new thread each.
  unsigned worker_threads = 4;
  // The toolchain steps of trigger_setup; tests put stand-ins here.
  core::SetupSteps setup_steps = core::toolchain_setup_steps();
};

// The command runtime: the one way a command name and its JSON payload become an answer. The
// desktop shell submits the page's commands; the remote-control server calls it from its own
// threads over the same ApiState. Every function may be called from any thread, at the same time.
class Dispatcher final : private WorkerLauncher {
 public:
  using Done = std::function<void(CommandResult)>;

  static std::unique_ptr<Dispatcher> create(DispatcherOptions options = {});
  // Waits for the commands, blocking tasks and workers that are running.
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the command `name` on the calling thread: matches the name exactly, reads the payload
  // and runs the body; a command that waits on the network or the disk gives its work to the
  // blocking pool and returns at once. `done` is called exactly once with the answer: on this
  // thread, or on the blocking pool's thread that finished the work.
  void dispatch(ApiState state, std::string_view name, json::Value payload, Done done);

  // dispatch on one of the runtime's workers; returns at once. The desktop's road.
  void submit(ApiState state, std::string name, json::Value payload, Done done);

  // dispatch on the calling thread, waiting for the answer. The remote-control server's road:
  //   [&dispatcher, api](std::string_view name, json::Value payload) {
  //     return dispatcher.call(api, name, std::move(payload));
  //   }
  CommandResult call(ApiState state, std::string_view name, json::Value payload);

 private:
  struct Pools;
  explicit Dispatcher(DispatcherOptions options);
  void launch(std::function<void()> work) override;
  void run_blocking(BlockingWork work, Done done);

  DispatcherOptions options_;
  std::unique_ptr<Pools> pools_;
};

}  // namespace quill::api
