#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "core_error/core_error.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using namespace std::chrono_literals;

ProcessResult sh(const std::string& script,
                 std::optional<std::chrono::milliseconds> timeout = 60s) {
  return run_process(ProcessSpec{.program = "/bin/sh", .args = {"-c", script}, .timeout = timeout});
}

// No child of this test process may be left unreaped.
void expect_no_children() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProcess, ExitStatusAndOutput) {
  struct Case {
    const char* script;
    std::optional<int> exit_code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"printf out; printf err >&2; exit 3", 3, "out", "err"},
      {"exit 255", 255, "", ""},
      {"printf partial; kill -TERM $$", std::nullopt, "partial", ""},
      // Standard input is the null device: a reader ends at once.
      {"cat; echo after", 0, "after\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ProcessResult result = sh(c.script);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.stdout_data, c.out);
    EXPECT_EQ(result.stderr_data, c.err);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.succeeded(), c.exit_code == 0);
  }
  expect_no_children();
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
  const ProcessResult result = run_process(ProcessSpec{
      .program = "/usr/bin/printf",
      .args = {"%s|", "a b", "$HOME", "; rm -rf /", "'\"", "", "-x"},
  });
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_data, "a b|$HOME|; rm -rf /|'\"||-x|");
}

TEST(RunProcess, RunsInTheWorkingDirectory) {
  test::TempDir dir;
  const ProcessResult result =
      run_process(ProcessSpec{.program = "/bin/pwd", .args = {"-P"}, .working_dir = dir.path()});
  EXPECT_EQ(result.stdout_data, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, TimeOutKillsAndReapsTheChild) {
  const ProcessResult result = sh("echo started; exec sleep 30", 300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.stdout_data, "started\n");
  expect_no_children();
}

TEST(RunProcess, LargeOutputOnBothPipesDoesNotBlock) {
  // Far beyond a pipe's buffer on both streams, stderr first: a runner that read only one pipe,
  // or read stdout before stderr, would stall until the time-out.
  const ProcessResult result =
      sh("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 2000000 /dev/zero | tr '\\0' o");
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stderr_data, std::string(3000000, 'e'));
  EXPECT_EQ(result.stdout_data, std::string(2000000, 'o'));
}

TEST(RunProcess, GrandchildHoldingThePipesDoesNotKeepUsWaiting) {
  // The background sleep inherits both pipes; the run ends with its parent.
  const ProcessResult result = sh("sleep 20 & echo done", 10s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_data, "done\n");
}

TEST(RunProcess, MissingProgramIsAnIoError) {
  test::TempDir dir;
  try {
    run_process(ProcessSpec{.program = dir / "no-such-program"});
    FAIL() << "expected an error";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::Io);
    EXPECT_STREQ(error.what(), "No such file or directory (os error 2)");
  }
  expect_no_children();
}

}  // namespace
}  // namespace quill::core
