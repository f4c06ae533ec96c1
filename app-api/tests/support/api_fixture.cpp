/*
 * Sets up and takes down the surroundings of each API test: a data directory, an open library, an
 * emptied analysis queue, and a dispatcher whose setup steps only record their names. Commands go
 * in through `call` or `answer`, and `result_text` turns any result into one comparable string.
 * The library connection, the queue and the worker launcher are shared by the process, so the
 * destructor first ends the work that may use them.
 */
#include "support/api_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <utility>

#include "analyzer/analysis_queue.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "paths/directories.hpp"
#include "scanner/library_scanner.hpp"

namespace quill::test {

// The steps hold a plain pointer to this object, so it must outlive whoever runs them. In ApiTest,
// `setup_steps_` is declared before `dispatcher_` and is therefore destroyed after it.
core::SetupSteps FakeSetupSteps::steps() {
  auto step = [this](const char* name) { return [this, name] { run(name); }; };
  return core::SetupSteps{
      .clear_vendor_dir = step("clear_vendor_dir"),
      .install_ffmpeg = step("install_ffmpeg"),
      .install_uv = step("install_uv"),
      .install_python = step("install_python"),
      .create_venv = step("create_venv"),
      .install_python_packages = step("install_python_packages"),
      .extract_analyzer_scripts = step("extract_analyzer_scripts"),
      .prefetch_stock_videos =
          [this](const std::function<void(std::string)>& report) {
            // Runs first, so when this step is made to fail it throws before anything is reported.
            run("prefetch_stock_videos");
            report("nature: already cached");
          },
      .write_ready_marker = step("write_ready_marker"),
  };
}

std::vector<std::string> FakeSetupSteps::ran() const {
  const std::lock_guard lock(mutex_);
  return ran_;
}

void FakeSetupSteps::fail_at(std::string name) {
  const std::lock_guard lock(mutex_);
  fail_at_ = std::move(name);
}

void FakeSetupSteps::run(const std::string& name) {
  const std::lock_guard lock(mutex_);
  // Noted before the failure check, so `ran` includes the step that failed.
  ran_.push_back(name);
  if (name == fail_at_) throw core::CoreError::message(name + " failed");
}

// Members are initialised in declaration order: `dir_` exists when its path is read, and the
// variable is set before the body opens the library.
ApiTest::ApiTest() : data_env_("QUILLBORANT_DATA_PATH", (dir_.path() / "data").string()) {
  std::filesystem::create_directories(data_dir());
  core::install_library_connection(core::open_library_db(data_dir() / "songs.db"));
  // Takes the place of starting a worker and marks it as not running, so queued songs stay
  // pending.
  core::set_analysis_worker_launcher([] { core::lock_analysis_queue()->worker_running = false; });
  {
    // Nothing queued by an earlier test stays.
    core::LockedAnalysisQueue queue = core::lock_analysis_queue();
    queue->pending_hashes.clear();
    queue->cancelled_hashes.clear();
  }
  state_ = api::new_api_state(host_);
  api::DispatcherOptions options;
  options.runtime_threads = 2;
  options.blocking_threads = 2;
  options.worker_threads = 2;
  options.setup_steps = setup_steps_->steps();
  dispatcher_ = api::Dispatcher::create(std::move(options));
}

ApiTest::~ApiTest() {
  // Comes first because running commands may still use the state, the host and the library.
  dispatcher_.reset();  // waits for workers and blocking tasks
  // A scan started by a test stores nothing into the next test's library.
  core::next_scan_generation();
  // `dir_` and the environment overrides are destroyed after this body, so scans have to be over
  // by then.
  core::wait_for_scans();
  core::set_analysis_worker_launcher(nullptr);
}

api::CommandResult ApiTest::call(std::string_view name, const json::Value& payload) {
  return dispatcher_->call(state_, name, payload);
}

api::CommandResult ApiTest::call(std::string_view name, std::string_view payload_json) {
  return call(name, json::parse(payload_json));
}

std::string ApiTest::answer(std::string_view name, std::string_view payload_json) {
  return result_text(call(name, payload_json));
}

void ApiTest::add_songs(const std::vector<core::Song>& songs) {
  core::insert_songs_batch(songs);
}

void ApiTest::install_toolchain_stand_in() {
  const std::filesystem::path vendor = core::vendor_dir();
  for (const char* file : {".ready", "ffmpeg", "venv/bin/python", "analyzer/analyze.py"}) {
    const std::filesystem::path path = vendor / file;
    // "venv/bin/python" needs its folders made first, as opening a file for writing creates none.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "stand-in";
  }
}

core::Song test_song(int n) {
  char hash[33];
  // 32 digits and the terminator fill the 33 characters. The number is written in hex: 26 gives
  // thirty zeros and "1a", while the title says "Title 26".
  std::snprintf(hash, sizeof hash, "%032x", n);
  core::Song song;
  song.path = "/music/song" + std::to_string(n) + ".mp3";
  song.file_hash = hash;
  song.title = "Title " + std::to_string(n);
  song.artist = "Artist";
  song.album = "Album";
  song.duration_secs = 180.5;
  song.is_analyzed = true;
  return song;
}

std::string result_text(const api::CommandResult& result) {
  if (const auto* error = std::get_if<api::ApiError>(&result)) {
    return std::to_string(error->status) + " " + error->message;
  }
  // Encoded already holds finished JSON text, which is returned as it stands; only a Value goes
  // through the writer.
  if (const auto* text = std::get_if<json::Encoded>(&result)) return *text->text;
  return json::to_text(std::get<json::Value>(result));
}

}  // namespace quill::test
