#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::test {

// Polls `condition` until it holds or `limit` passes; gives its last answer. For state that another
// process changes (the files the fake analyzer writes, its exit); threads of this process are
// waited for by a signal of their own (log_capture.hpp, thread_signals.hpp).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A fresh data directory with a vendor directory whose analyzer is tests/fixtures/fake_analyzer.py,
// run by /usr/bin/python3 and scripted through scenario(). Tear-down empties the analyzer slot and
// undoes an exit's shutdown, so that no process or refusal of one test reaches the next.
class FakeAnalyzerTest : public ::testing::Test {
 protected:
  FakeAnalyzerTest();
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path data_dir() const { return dir_ / "data"; }
  std::filesystem::path vendor_dir() const { return data_dir() / "vendor"; }
  std::filesystem::path analyzer_dir() const { return vendor_dir() / "analyzer"; }
  std::filesystem::path cache_dir() const { return data_dir() / "cache"; }

  // Writes scenario.json: the plans of the processes to be started, as JSON text.
  void scenario(const std::string& starts_json);
  // The interpreter that runs server.py; `program` replaces /usr/bin/python3.
  void use_interpreter(const std::string& program, const std::string& extra_shell = "");

  // Lines of the fake's record files.
  std::vector<std::string> record(const std::string& name) const;
  std::vector<std::string> received() const { return record("received.log"); }
  std::vector<std::string> events() const { return record("events.log"); }
  std::vector<pid_t> pids() const;

  TempDir dir_;
  ScopedEnv data_env_;
};

// True while the process exists, zombies included.
bool process_exists(pid_t pid);
// True once the process has ended but is not reaped yet.
bool is_zombie(pid_t pid);

}  // namespace quill::test
