/*
 * Lays out a vendor directory in which a shell wrapper stands where the virtual environment's
 * python would be and a scripted server.py where the analyzer would be. SetUp() writes a default
 * scenario that a test may replace through scenario(), and record() reads back the log files
 * beside server.py. The process helpers look at a pid from outside, without reaping it.
 */
#include "support/fake_analyzer.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "analyzer_client/analyzer_server.hpp"

namespace quill::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last check, so that a condition which came true during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool process_exists(pid_t pid) {
  // Signal 0 delivers nothing and only tests for the target. A failure such as EPERM still means
  // that the process exists.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

bool is_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain ')', so the last one ends it. In
  // "12 (sh) Z 1" the state letter is two characters further on.
  const auto paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

FakeAnalyzerTest::FakeAnalyzerTest()
    : data_env_("QUILLBORANT_DATA_PATH", (dir_ / "data").string()) {}

void FakeAnalyzerTest::SetUp() {
  fs::create_directories(analyzer_dir());
  fs::copy_file(fs::path(QUILL_SOURCE_DIR) / "app-core/tests/fixtures/fake_analyzer.py",
                analyzer_dir() / "server.py");
  use_interpreter("/usr/bin/python3");
  scenario(R"([{}])");
}

void FakeAnalyzerTest::TearDown() {
  core::lock_analyzer_server_slot().clear();
  core::reopen_analyzer_server();
  core::set_analyzer_ready_timeout(180s);
}

void FakeAnalyzerTest::scenario(const std::string& starts_json) {
  write_text(analyzer_dir() / "scenario.json", "{\"starts\": " + starts_json + "}");
}

void FakeAnalyzerTest::use_interpreter(const std::string& program, const std::string& extra_shell) {
  const fs::path python = vendor_dir() / "venv/bin/python";
  // exec replaces the shell, so the interpreter keeps the pid of the wrapper that was started.
  write_text(python, "#!/bin/sh\n" + extra_shell + "exec " + program + " \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all);
}

std::vector<std::string> FakeAnalyzerTest::record(const std::string& name) const {
  std::ifstream in(analyzer_dir() / name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<pid_t> FakeAnalyzerTest::pids() const {
  std::vector<pid_t> out;
  for (const std::string& line : record("starts.log")) out.push_back(std::stoi(line));
  return out;
}

}  // namespace quill::test
