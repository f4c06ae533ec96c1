#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "facade/api_state.hpp"
#include "json/value.hpp"
#include "setup/first_run_setup.hpp"
#include "song/song.hpp"
#include "support/recording_host.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// The toolchain steps of a setup as quick stand-ins that note their names; `fail_at` makes the
// step of that name fail with "<name> failed". The stock-video prefetch reports one text,
// "nature: already cached".
class FakeSetupSteps {
 public:
  core::SetupSteps steps();
  std::vector<std::string> ran() const;
  void fail_at(std::string name);

 private:
  void run(const std::string& name);
  mutable std::mutex mutex_;
  std::vector<std::string> ran_;
  std::string fail_at_;
};

// A fresh data directory with an empty library, a recording host, its ApiState and a dispatcher
// whose setup runs FakeSetupSteps. The analysis worker is not started by queueing.
class ApiTest : public ::testing::Test {
 protected:
  ApiTest();
  ~ApiTest() override;

  // Runs the command through the dispatcher and waits for its answer.
  api::CommandResult call(std::string_view name, const json::Value& payload);
  api::CommandResult call(std::string_view name, std::string_view payload_json);
  // The answer as compact JSON text, or "<status> <message>" for an error.
  std::string answer(std::string_view name, std::string_view payload_json);

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  // Stores songs in the library.
  void add_songs(const std::vector<core::Song>& songs);
  // Files in the vendor directory that make the toolchain count as installed (is_ready); the
  // analyzer itself is never started by these tests.
  void install_toolchain_stand_in();

  TempDir dir_;
  ScopedEnv data_env_;
  // Nothing reaches beyond this machine: lyrics searches and the Plex account service go to a
  // closed local port.
  ScopedEnv lrclib_env_{"QUILLBORANT_LRCLIB_URL", "http://127.0.0.1:9"};
  ScopedEnv stock_video_env_{"QUILLBORANT_PIXABAY_URL", "http://127.0.0.1:9"};
  ScopedEnv plex_env_{"QUILLBORANT_PLEX_ACCOUNT_URL", "http://127.0.0.1:9"};
  std::shared_ptr<FakeSetupSteps> setup_steps_ = std::make_shared<FakeSetupSteps>();
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  api::ApiState state_;
  std::unique_ptr<api::Dispatcher> dispatcher_;
};

// A local, analysed song whose hash is 32 hex digits made from `n`.
core::Song test_song(int n);

// Compact text of a result: the JSON, or "<status> <message>".
std::string result_text(const api::CommandResult& result);

}  // namespace quill::test
