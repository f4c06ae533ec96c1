#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "core_error/core_error.hpp"
#include "platform/child_process.hpp"
#include "platform/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/test_child.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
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

// A child starts as from a shell: every signal at its default and none blocked, whatever the
// thread that starts it blocks and the process ignores.
TEST(RunProcess, ChildStartsWithDefaultSignals) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
  const auto status = [] {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);  // this thread only
    return sh("grep -E '^Sig(Blk|Ign):' /proc/self/status");
  };
  ProcessResult result;
  std::thread([&] { result = status(); }).join();
  ::sigaction(SIGUSR2, &before, nullptr);
  // The standard signals, 1 to 31 (bits 0 to 30); glibc keeps two real-time ones of its own.
  std::istringstream lines(result.stdout_data);
  for (const char* name : {"SigBlk", "SigIgn"}) {
    std::string label;
    std::string hex;
    ASSERT_TRUE(lines >> label >> hex) << result.stdout_data;
    EXPECT_EQ(label, std::string(name) + ":");
    EXPECT_EQ(std::stoull(hex, nullptr, 16) & 0x7fffffffull, 0u) << name << " " << hex;
  }
}

// True once the process `pid` (no child of ours) has ended, within 20 s.
bool ends_soon(pid_t pid) {
  const UniqueFd process(::pidfd_open(pid, 0));
  if (!process) return errno == ESRCH;
  pollfd entry{process.get(), POLLIN, 0};
  return ::poll(&entry, 1, 20'000) == 1;
}

// Started by the test below as a process of its own: starts `sleep` the way the role says,
// writes its pid to the file named by the role's second word, and is killed.
TEST(ChildrenEnd, WithTheProgramThatStartedThem) {
  const std::optional<std::string> role = test::child_role();
  if (!role) {
    // The parent side: kill -9 of a program must take its children along, since a child left
    // behind (ffmpeg) goes on writing files in the user's folders.
    test::TempDir dir;
    for (const char* how : {"run", "spawn", "spawn-from-a-thread"}) {
      SCOPED_TRACE(how);
      const fs::path pid_file = dir / (std::string(how) + ".pid");
      const ProcessResult run = test::run_test_child("ChildrenEnd.WithTheProgramThatStartedThem",
                                                     std::string(how) + " " + pid_file.string());
      EXPECT_FALSE(run.exit_code) << "the child ended before the program did\n"
                                  << run.stdout_data << run.stderr_data;
      const std::optional<std::string> text = read_file(pid_file);
      ASSERT_TRUE(text);
      const pid_t grandchild = static_cast<pid_t>(std::stol(*text));
      const bool ended = ends_soon(grandchild);
      if (!ended) ::kill(grandchild, SIGKILL);
      EXPECT_TRUE(ended) << "the child outlived the program that started it";
    }
    return;
  }
  const std::string how = role->substr(0, role->find(' '));
  const fs::path pid_file = role->substr(role->find(' ') + 1);
  const std::string script = "echo $$ > " + pid_file.string() + ".tmp; mv " + pid_file.string() +
                             ".tmp " + pid_file.string() + "; exec sleep 60";
  std::unique_ptr<ChildProcess> child;
  if (how == "run") {
    std::thread([script] { sh(script); }).detach();
  } else if (how == "spawn") {
    child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", script}});
  } else {
    // The thread that started it ends first; the child must live on with the program.
    std::thread([&] {
      child = ChildProcess::spawn({.program = "/bin/sh", .args = {"-c", script}});
    }).join();
  }
  while (!read_file(pid_file)) std::this_thread::sleep_for(10ms);
  if (child) {
    // Time for a child that went with its starting thread to be gone; the test then ends
    // normally, which the parent side reports.
    std::this_thread::sleep_for(200ms);
    if (child->has_ended()) return;
  }
  ::raise(SIGKILL);
}

}  // namespace
}  // namespace quill::core
