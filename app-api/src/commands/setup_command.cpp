#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "facade/events.hpp"
#include "log/log.hpp"
#include "setup/first_run_setup.hpp"
#include "setup/setup_folders.hpp"
#include "setup/setup_progress.hpp"

namespace quill::api::arms {

namespace {

// The setup's reports, as events of the host. Its last report ("finish") is held back until the
// setup has given up its turn, so that a page may start another setup as soon as it sees it.
class HostSetupReporter final : public core::SetupReporter {
 public:
  explicit HostSetupReporter(AppHost& host) : host_(host) {}

  void progress(const core::SetupProgress& progress) override {
    if (progress.step == core::SetupStep::Finish) {
      finish_ = progress;
      return;
    }
    emit(progress);
  }

  std::optional<std::string> allow_directory(const std::filesystem::path& directory) override {
    std::optional<HostError> refused = host_.allow_asset_directory(directory);
    if (!refused) return std::nullopt;
    return std::move(refused->text);
  }

  void emit_finish() {
    if (finish_) emit(*finish_);
  }

 private:
  void emit(const core::SetupProgress& progress) {
    emit_json(host_, "setup-progress",
              [&](json::Encoder& e) { core::encode_setup_progress(e, progress); });
  }

  AppHost& host_;
  std::optional<core::SetupProgress> finish_;
};

struct SetupJob {
  std::optional<core::SetupTurn> turn;
  args::TriggerSetupArgs arguments;
};

// Opens the chosen cache folders to the windows, then runs the setup; the failure's text, or
// none when it succeeded.
std::optional<std::string> run_chosen_setup(const args::TriggerSetupArgs& arguments, AppHost& host,
                                            HostSetupReporter& reporter,
                                            const core::SetupSteps& steps) {
  try {
    core::SetupRequest request;
    if (arguments.data_path) request.data_path = std::filesystem::path(*arguments.data_path);
    if (arguments.cache_paths) {
      const core::CachePaths folders = core::checked_cache_paths(*arguments.cache_paths);
      for (const auto& folder : {folders.songs, folders.videos, folders.models, folders.vendor}) {
        if (!folder) continue;
        if (std::optional<HostError> refused = host.allow_asset_directory(*folder)) {
          return std::move(refused->text);
        }
      }
      request.cache_paths = folders;
    }
    core::run_setup(request, reporter, steps);
    return std::nullopt;
  } catch (const core::CoreError& error) {
    return core::fmt_core_error(error);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The setup thread. Ends with "finish" or with one "setup-error".
void setup_thread_main(SetupJob& job, AppHost& host, const core::SetupSteps& steps) {
  HostSetupReporter reporter(host);
  std::optional<std::string> failure = run_chosen_setup(job.arguments, host, reporter, steps);
  job.turn.reset();
  if (failure) {
    core::log_error("[setup] Setup failed: " + *failure);
    emit_value(host, "setup-error", json::Value(std::move(*failure)));
  } else {
    reporter.emit_finish();
  }
}

}  // namespace

ArmOutcome trigger_setup(CommandContext& call, args::TriggerSetupArgs a) {
  // Two setups would clear and fill the same folders at once.
  std::optional<core::SetupTurn> turn = core::try_begin_setup();
  if (!turn) return CommandResult(setup_running_error());
  auto job = std::make_shared<SetupJob>(SetupJob{std::move(turn), std::move(a)});
  call.workers.launch(
      [job, host = call.host, steps = call.setup_steps] { setup_thread_main(*job, *host, steps); });
  return null_answer();
}

}  // namespace quill::api::arms
