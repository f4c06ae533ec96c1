/*
 * Runs the process-wide logging against files in temporary folders and checks what ends up in
 * them. Each test installs logging with an optional filter text, logs through both the shell's and
 * the core's functions, and reads the file back. The reading happens while logging is still
 * installed, so lines have to reach the file without waiting for the end.
 */
#include "logging/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "log/log.hpp"
#include "support/captured_stderr.hpp"
#include "support/temp_dir.hpp"

// Logging is installed once per process; each test ends what it installed.
namespace quill::desktop {
namespace {

class Logging : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so the next test can install its own log.
  void TearDown() override { end_logging(); }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(Logging, StartsEachRunWithTheBannerAndWritesFilteredEvents) {
  test::TempDir dir;
  const auto log = dir / "quillborant.log";
  // The temporary stream closes at the end of this statement, so the old line is on disk before
  // logging starts and its absence later shows that the file was begun anew.
  std::ofstream(log) << "an earlier run's line\n";

  init_logging_at(log, nullptr);
  log_shell_info("remote control listening", {{"address", "0.0.0.0:64449"}});
  log_event(kShellTarget, LogLevel::Trace, "too fine for the default filter");
  core::log_debug("[scanner] scanning");
  log_event("remote", LogLevel::Debug, "dropped: only app_core and client_lib log debug");

  const std::string text = read_file(log);
  // The banner is 31 characters and a line break, so 32 in all, and has to be the very first text.
  ASSERT_EQ(text.substr(0, 32), "--- Quillborant log started ---\n");
  EXPECT_EQ(text.find("earlier run"), std::string::npos);
  // The leading line break ties the match to a whole line. INFO has two spaces before it because
  // levels are padded to the width of DEBUG.
  const std::regex shell_line(
      R"(\n\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO client_lib: remote control listening address=0\.0\.0\.0:64449\n)");
  EXPECT_TRUE(std::regex_search(text, shell_line)) << text;
  EXPECT_NE(text.find("DEBUG app_core: [scanner] scanning\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("too fine"), std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(Logging, FilterTextReplacesTheDefaultAndBadTextKeepsIt) {
  test::TempDir dir;
  init_logging_at(dir / "quillborant.log", "warn");
  log_shell_info("an info line");
  core::log_debug("[scanner] a debug line");
  core::log_warn("[scanner] a warning");
  const std::string text = read_file(dir / "quillborant.log");
  EXPECT_EQ(text.find("info line"), std::string::npos);
  EXPECT_EQ(text.find("debug line"), std::string::npos);
  EXPECT_NE(text.find(" WARN app_core: [scanner] a warning"), std::string::npos);
}

TEST_F(Logging, BadFilterTextKeepsTheDefault) {
  test::TempDir dir;
  // The level loud does not exist, so the text is refused and app_core still logs at debug.
  init_logging_at(dir / "quillborant.log", "everything=loud");
  core::log_debug("[scanner] a debug line");
  EXPECT_NE(read_file(dir / "quillborant.log").find("DEBUG app_core: [scanner] a debug line"),
            std::string::npos);
}

TEST_F(Logging, WithoutALogFileNothingIsLoggedAnywhere) {
  test::TempDir dir;
  test::CapturedStderr stderr_text;
  // The parent folder does not exist, so the file cannot be opened. Logging must then neither
  // create the folder nor fall back to stderr.
  init_logging_at(dir / "missing-folder" / "quillborant.log", nullptr);
  core::log_error("[scanner] nowhere to go");
  log_shell_error("nor this");
  EXPECT_EQ(stderr_text.text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing-folder"));
}

}  // namespace
}  // namespace quill::desktop
