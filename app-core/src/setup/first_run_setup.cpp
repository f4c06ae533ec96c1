/*
 * Runs the first-run setup as one sequence on the calling thread: an optional move of the data
 * directory, then the caches and their settings, then the toolchain. An atomic flag admits one
 * setup at a time, and the turn object handed out by try_begin_setup clears it on destruction.
 * run_setup does not look at that flag, so its caller must already hold the turn. The toolchain
 * work goes through replaceable callbacks, and an exception from a step skips all that follows,
 * the ready marker included.
 */
#include "setup/first_run_setup.hpp"

#include <atomic>
#include <string_view>
#include <utility>

#include "analyzer/analysis_pause.hpp"
#include "backgrounds/stock_videos/stock_video_worker.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "library_db/data_move.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "setup/setup_folders.hpp"
#include "text/white_space.hpp"
#include "vendor/analyzer_scripts.hpp"
#include "vendor/cache_locations.hpp"
#include "vendor/install_steps.hpp"
#include "vendor/vendor_layout.hpp"

namespace fs = std::filesystem;

namespace quill::core {

namespace {

// True while a SetupTurn owns the turn; set in try_begin_setup and cleared by the owning turn's
// destructor.
std::atomic<bool> g_setup_running{false};

void report(SetupReporter& reporter, SetupStep step, std::uint32_t percent, std::string action) {
  reporter.progress(SetupProgress{step, percent, std::move(action)});
}

// Step 1: a new data directory, or none when `data_path` is blank or names the current one.
std::optional<fs::path> requested_data_dir(const SetupRequest& request) {
  if (!request.data_path) return std::nullopt;
  const std::string text = request.data_path->string();
  // The trimmed view points into text, so text must live until the path is built from it.
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // A relative or system folder throws here, before run_setup has cleared or moved anything.
  const fs::path folder = checked_setup_folder(fs::path(trimmed));
  if (same_location(data_dir(), folder)) return std::nullopt;
  return folder;
}

}  // namespace

SetupSteps toolchain_setup_steps() {
  return SetupSteps{
      .clear_vendor_dir = [] { clear_vendor_dir(); },
      .install_ffmpeg = [] { install_ffmpeg(); },
      .install_uv = [] { install_uv(); },
      .install_python = [] { install_python(); },
      .create_venv = [] { create_venv(); },
      .install_python_packages = [] { install_python_packages(); },
      .extract_analyzer_scripts = [] { extract_analyzer_scripts(); },
      .prefetch_stock_videos =
          [](const std::function<void(std::string)>& report) {
            prefetch_stock_videos(report, default_stock_video_service());
          },
      .write_ready_marker = [] { write_ready_marker(); },
  };
}

// The source gives up ownership; otherwise destroying the temporary that try_begin_setup moves
// into its optional would clear the flag while the setup still runs.
SetupTurn::SetupTurn(SetupTurn&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}

SetupTurn::~SetupTurn() {
  if (owned_) g_setup_running.store(false);
}

std::optional<SetupTurn> try_begin_setup() {
  bool idle = false;
  // Test and set are one atomic operation, so of two threads arriving together only one gets the
  // turn.
  if (!g_setup_running.compare_exchange_strong(idle, true)) return std::nullopt;
  return SetupTurn();
}

void run_setup(const SetupRequest& request, SetupReporter& reporter, const SetupSteps& steps) {
  // Nothing may run the analyzer from the vendor directory while it is cleared and filled, nor
  // write the library while the data directory moves.
  const AnalysisPause pause = pause_analysis();

  bool vendor_cleared = false;
  if (const std::optional<fs::path> folder = requested_data_dir(request)) {
    report(reporter, SetupStep::ClearVendor, 6, "Clearing vendor folder before migration...");
    steps.clear_vendor_dir();
    report(reporter, SetupStep::MigrateData, 12, "Migrating app data...");
    const fs::path moved = move_data_path(*folder);
    if (std::optional<std::string> refused = reporter.allow_directory(moved)) {
      throw CoreError::message(std::move(*refused));
    }
    report(reporter, SetupStep::MigrateData, 18, "Data migrated to " + moved.string());
    vendor_cleared = true;
  }

  report(reporter, SetupStep::MigrateData, 20, "Moving cache data to selected folders...");
  // Worked out after the data move, because the default cache folders lie in the data directory.
  const CachePaths target =
      request.cache_paths ? checked_cache_paths(*request.cache_paths) : default_cache_paths();
  // Read before the caches move and the settings change, because the database rewrite needs the
  // folder the songs came from.
  const fs::path old_songs_dir = songs_cache_dir();
  migrate_cache_dirs(target);
  if (target.songs) rewrite_songs_db_paths(old_songs_dir, *target.songs);
  // A request without cache paths is recorded as absent, not as the default folders just used.
  update_app_config([&](AppConfig& config) {
    config.cache_paths = request.cache_paths ? std::optional<CachePaths>(target) : std::nullopt;
  });

  if (!vendor_cleared) {
    report(reporter, SetupStep::ClearVendor, 14, "Clearing vendor folder...");
    steps.clear_vendor_dir();
  }
  report(reporter, SetupStep::Ffmpeg, 24, "Downloading ffmpeg...");
  steps.install_ffmpeg();
  report(reporter, SetupStep::Uv, 34, "Downloading uv...");
  steps.install_uv();
  report(reporter, SetupStep::Python, 46, "Installing python3.10 via uv...");
  steps.install_python();
  report(reporter, SetupStep::Venv, 58, "Setting up .venv...");
  steps.create_venv();
  report(reporter, SetupStep::Dependencies, 70, "Installing python dependencies...");
  steps.install_python_packages();
  report(reporter, SetupStep::ExtractScripts, 80, "Extracting analyzer scripts...");
  steps.extract_analyzer_scripts();
  report(reporter, SetupStep::Videos, 90, "Pre-downloading video backgrounds...");
  // Calling an empty std::function throws std::bad_function_call; only this step is checked, so
  // the others must be set.
  if (steps.prefetch_stock_videos) {
    const auto emit_setup_progress_videos = [&](std::string text) {
      report(reporter, SetupStep::Videos, 90, std::move(text));
    };
    steps.prefetch_stock_videos(emit_setup_progress_videos);
  }
  // Comes last, so a run that failed earlier never writes the marker.
  steps.write_ready_marker();
  report(reporter, SetupStep::Finish, 100, "Done");
  log_info("[setup] Setup finished");
}

}  // namespace quill::core
