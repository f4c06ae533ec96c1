#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "args/arguments.hpp"
#include "commands/arms.hpp"
#include "core_error/core_error.hpp"
#include "facade/events.hpp"
#include "setup/first_run_setup.hpp"
#include "setup/setup_folders.hpp"
#include "setup/setup_progress.hpp"

namespace quill::api::arms {

namespace {

// The setup's reports, as events of the host.
class HostSetupReporter final : public core::SetupReporter {
 public:
  explicit HostSetupReporter(AppHost& host) : host_(host) {}

  void progress(const core::SetupProgress& progress) override {
    emit_json(host_, "setup-progress",
              [&](json::Encoder& e) { core::encode_setup_progress(e, progress); });
  }

  std::optional<std::string> allow_directory(const std::filesystem::path& directory) override {
    std::optional<HostError> refused = host_.allow_asset_directory(directory);
    if (!refused) return std::nullopt;
    return std::move(refused->text);
  }

 private:
  AppHost& host_;
};

void report_setup_error(AppHost& host, std::string text) {
  emit_value(host, "setup-error", json::Value(std::move(text)));
}

// The setup thread: opens the chosen cache folders to the windows, then runs the setup. Every
// failure ends in one "setup-error".
void setup_thread_main(const args::TriggerSetupArgs& arguments, AppHost& host,
                       const core::SetupSteps& steps) {
  try {
    core::SetupRequest request;
    if (arguments.data_path) request.data_path = std::filesystem::path(*arguments.data_path);
    if (arguments.cache_paths) {
      const core::CachePaths folders = core::checked_cache_paths(*arguments.cache_paths);
      for (const auto& folder : {folders.songs, folders.videos, folders.models, folders.vendor}) {
        if (!folder) continue;
        if (std::optional<HostError> refused = host.allow_asset_directory(*folder)) {
          report_setup_error(host, std::move(refused->text));
          return;
        }
      }
      request.cache_paths = folders;
    }
    HostSetupReporter reporter(host);
    core::run_setup(request, reporter, steps);
  } catch (const core::CoreError& error) {
    report_setup_error(host, core::fmt_core_error(error));
  } catch (const std::exception& error) {
    report_setup_error(host, error.what());
  }
}

}  // namespace

ArmOutcome trigger_setup(CommandContext& call) {
  auto read = args::read_trigger_setup_args(call.payload);
  if (auto failure = failed(read)) return *failure;
  // Two setups would clear and fill the same folders at once.
  std::optional<core::SetupTurn> turn = core::try_begin_setup();
  if (!turn) return CommandResult(setup_running_error());
  auto job = std::make_shared<std::pair<core::SetupTurn, args::TriggerSetupArgs>>(
      std::move(*turn), std::move(std::get<0>(read)));
  call.workers.launch([job, host = call.host, steps = call.setup_steps] {
    setup_thread_main(job->second, *host, steps);
  });
  return null_answer();
}

}  // namespace quill::api::arms
