#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "paths/cache_paths.hpp"
#include "setup/setup_progress.hpp"

namespace quill::core {

// What the user chose on the setup screen; absent fields keep the current folders (the caches:
// their default folders in the data directory).
struct SetupRequest {
  std::optional<std::filesystem::path> data_path;
  std::optional<CachePaths> cache_paths;

  friend bool operator==(const SetupRequest&, const SetupRequest&) = default;
};

// Where the setup reports to: the windows, through the desktop's host.
class SetupReporter {
 public:
  virtual ~SetupReporter() = default;
  virtual void progress(const SetupProgress& progress) = 0;
  // Lets the windows load files from `directory`; the error text when that fails.
  virtual std::optional<std::string> allow_directory(const std::filesystem::path& directory) = 0;
};

// The toolchain steps of a setup, in the order it runs them. The defaults are the real ones
// (vendor_layout, install_steps, analyzer_scripts); tests put quick stand-ins in their place.
// Each throws CoreError when it fails.
struct SetupSteps {
  std::function<void()> clear_vendor_dir;
  std::function<void()> install_ffmpeg;
  std::function<void()> install_uv;
  std::function<void()> install_python;
  std::function<void()> create_venv;
  std::function<void()> install_python_packages;
  std::function<void()> extract_analyzer_scripts;
  // Fills the stock-video caches, reporting each text under the videos step; bounded in time and
  // never fails. Left empty, the step reports and fetches nothing.
  std::function<void(const std::function<void(std::string)>& report)> prefetch_stock_videos;
  std::function<void()> write_ready_marker;
};
SetupSteps toolchain_setup_steps();

// The right to run the setup; only one exists at a time in the process. Released when destroyed.
class SetupTurn {
 public:
  SetupTurn(SetupTurn&& other) noexcept;
  SetupTurn& operator=(SetupTurn&&) = delete;
  ~SetupTurn();

 private:
  friend std::optional<SetupTurn> try_begin_setup();
  SetupTurn() = default;
  bool owned_ = true;
};

// The turn, or none while another setup runs. Any thread.
std::optional<SetupTurn> try_begin_setup();

// Runs the whole setup on the caller's thread (the setup thread) and returns when it has ended;
// the caller holds the turn. First pauses the analysis (its analyzer stopped, its worker held
// back) until the setup ends. Then, reporting each step before it runs: moves the data
// directory to `data_path` when that names another place (blank counts as absent), moves the
// caches to `cache_paths` (or their defaults) and records them in the settings, clears the
// vendor directory, installs ffmpeg, uv, Python, the venv, the packages and the analyzer scripts,
// prefetches stock videos, writes the ready marker and reports "Done". Every folder goes through
// checked_setup_folder first. Throws CoreError with the first failure's text; what was done before
// it stays done.
void run_setup(const SetupRequest& request, SetupReporter& reporter,
               const SetupSteps& steps = toolchain_setup_steps());

}  // namespace quill::core
