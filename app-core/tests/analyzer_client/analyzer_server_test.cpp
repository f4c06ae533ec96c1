/*
 * Exercises the analyzer server's life from start to shutdown against a scripted fake process. A
 * scenario tells the fake what to print, reply or ignore; the test then takes the slot lock, lets
 * ensure_server start the process and do the handshake, and sends requests over the connection.
 * Results are checked from three sides: the returned outcome or error, the captured log, and the
 * fake's own records of lines, signals and process ids. The scenario must be set before the start,
 * and the slot lock must be held while its server is used.
 */
#include "analyzer_client/analyzer_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "support/fake_analyzer.hpp"
#include "support/log_capture.hpp"

namespace quill::core {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// The fake's record is compared with this text as it stands, so the client has to send the line
// unchanged.
constexpr const char* kRequest = R"({"hash":"h","type":"analyze"})";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AnalyzerServerTest : public test::FakeAnalyzerTest {};

// What the first line of an analyze request brings back: an outcome or the error text.
std::string outcome_text(const AnalyzeOutcome& outcome) {
  switch (outcome.kind) {
    case AnalyzeOutcome::Kind::Done:
      return "Done";
    case AnalyzeOutcome::Kind::Cancelled:
      return "Cancelled";
    case AnalyzeOutcome::Kind::OutOfMemory:
      return "OutOfMemory";
    case AnalyzeOutcome::Kind::Failed:
      return "Failed: " + outcome.message;
  }
  // Reached only for a value outside the enumerators. Without a default case above, the compiler
  // can point out a kind that was added and not handled.
  return {};
}

// Folds both ways a request can end into one string. "Failed: " marks an error the analyzer
// replied with, "error: " an exception, such as a lost connection, a time-out or a line that is
// not UTF-8.
std::string run_request(AnalyzerServer& server) {
  try {
    return outcome_text(send_analyze_request(server, kRequest));
  } catch (const CoreError& error) {
    return std::string("error: ") + error.what();
  }
}

// Lines before the ready event that are no JSON object, or carry another event, must be logged and
// passed over without ending the handshake. Blank lines leave no trace in the log, and trailing
// spaces are cut off.
TEST_F(AnalyzerServerTest, StartsThroughOutputNoiseWithItsEnvironment) {
  scenario(R"([{
    "before_ready": ["Loading models...", "", "   ", "{\"progress\": 1}",
                     "{\"event\": \"loading\"}", "[1, 2]"],
    "stderr": ["warming up   ", "", "  "],
    "stderr_flood": 3000,
    "requests": [{"replies": ["done"]}]
  }])");
  // Has to exist before the start, since the expected lines are written during the handshake.
  test::LogCapture capture;
  {
    AnalyzerSlotLock slot = lock_analyzer_server_slot();
    AnalyzerServer& server = slot.ensure_server();
    EXPECT_EQ(run_request(server), "Done");
  }
  // The forwarder of standard error runs on a thread of its own.
  ASSERT_TRUE(capture.wait_for("[analyzer stderr] warming up\n")) << capture.text();
  const std::string log = capture.text();

  for (const char* line :
       {"[analyzer stdout] Loading models...", "[analyzer stdout] {\"progress\": 1}",
        "[analyzer stdout] {\"event\": \"loading\"}", "[analyzer stdout] [1, 2]",
        "[analyzer] Handshake ok: device=cpu port=", "[analyzer stderr] warming up\n",
        "[analyzer] Server process spawned (pid="}) {
    // Most of these are only the beginnings of log lines, as the port and the process id differ
    // from run to run.
    EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
  }
  EXPECT_FALSE(contains(log, "[analyzer stdout] \n")) << log;
  EXPECT_FALSE(contains(log, "[analyzer stderr] \n")) << log;

  // The token from the ready line must come back in the hello before any request goes out, so the
  // hello is entry 0 and the request entry 1.
  EXPECT_EQ(received().at(0), R"(0 {"token":"0123456789abcdef0123456789abcdef","type":"hello"})");
  EXPECT_EQ(received().at(1), std::string("0 ") + kRequest);
  EXPECT_EQ(events().at(0), "STDIN 0 0");  // standard input is the null device

  const json::Value env = json::parse(record("env-0.json").at(0));
  const std::string models = (data_dir() / "models").string();
  // The compared prefix is one character longer than the directory, to take in the colon. That
  // proves the vendor directory is a complete first entry of PATH, so its programs are found
  // before others of the same name.
  EXPECT_EQ(env.find("PATH")->as_string().substr(0, vendor_dir().string().size() + 1),
            vendor_dir().string() + ":");
  EXPECT_EQ(env.find("FFMPEG_PATH")->as_string(), (vendor_dir() / "ffmpeg").string());
  // The model caches of the libraries all have to lie below the data directory's models folder.
  EXPECT_EQ(env.find("TORCH_HOME")->as_string(), models + "/torch");
  EXPECT_EQ(env.find("HF_HOME")->as_string(), models + "/huggingface");
  EXPECT_EQ(env.find("NLTK_DATA")->as_string(), models + "/nltk_data");
  EXPECT_EQ(env.find("NEMO_CACHE_DIR")->as_string(), models + "/nemo");
  EXPECT_EQ(env.find("ONNX_ASR_CACHE_DIR")->as_string(), models + "/onnx_asr");
  EXPECT_EQ(env.find("PYTHONIOENCODING")->as_string(), "utf-8");
  EXPECT_EQ(env.find("PYTHONWARNINGS")->as_string(), "ignore");
  EXPECT_EQ(env.find("PYTORCH_ENABLE_MPS_FALLBACK")->as_string(), "1");
  EXPECT_EQ(env.find("PYTORCH_CUDA_ALLOC_CONF")->as_string(), "expandable_segments:True");
  EXPECT_EQ(env.find("HF_HUB_DISABLE_SYMLINKS_WARNING")->as_string(), "1");
}

TEST_F(AnalyzerServerTest, FailedStartsLeaveNoProcess) {
  struct Case {
    const char* plan;
    const char* error;
  };
  // The cases follow the order of the start: no ready line, a bad ready line, a refused
  // connection, a bad hello reply. Port 70000 is above 65535, the largest 16-bit value. In "no
  // json" the n is taken as the start of null, and the o at column 2 breaks it.
  const Case cases[] = {
      {R"({"never_ready": true, "before_ready": ["still loading"]})",
       "Analyzer server did not become ready within 1 second"},
      {R"({"ready_line": "{\"event\": \"ready\", \"port\": {port}}"})",
       "Malformed ready handshake: missing field `token`"},
      {R"({"ready_line": "{\"event\": \"ready\", \"port\": 70000, \"token\": \"t\"}"})",
       "Malformed ready handshake: invalid value: integer `70000`, expected u16"},
      {R"({"ready_line": "{\"event\": \"ready\", \"port\": 1, \"token\": \"t\"}"})",
       "Failed to connect to analyzer server: Connection refused (os error 111)"},
      {R"({"hello_reply": "{\"type\": \"error\", \"msg\": \"bad token\"}"})",
       R"(Analyzer auth failed: {"type": "error", "msg": "bad token"})"},
      {R"({"hello_reply": "no json"})", "expected ident at line 1 column 2"},
  };
  std::size_t started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    // Only the analyzer that never gets ready waits for the short time-out; the others get the
    // fixture's, so that a slow interpreter start on a busy machine is not taken for one.
    const bool never_ready = std::string_view(c.plan).find("never_ready") != std::string::npos;
    set_analyzer_ready_timeout(never_ready ? 1s : 180s);
    // The scenario is a list with one entry for each process started, so a single plan is wrapped
    // in brackets.
    scenario(std::string("[") + c.plan + "]");
    // Declared inside the loop so that the slot is released at the end of each round and can be
    // locked again in the next.
    AnalyzerSlotLock slot = lock_analyzer_server_slot();
    const test::LogCapture log;
    try {
      slot.ensure_server();
      ADD_FAILURE() << "started";
    } catch (const CoreError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
    // A failed start must leave the slot empty, or the next caller would be handed a dead server.
    EXPECT_FALSE(slot.has_server());
    // The processes as the program started them: the fake records its own only once the
    // interpreter runs it, which on a busy machine may come after the short time-out ended it.
    std::vector<pid_t> spawned;
    for (const std::string& line : log.lines()) {
      const std::string mark = "[analyzer] Server process spawned (pid=";
      if (const std::size_t at = line.find(mark); at != std::string::npos) {
        // stoi stops at the closing bracket after the digits, so the rest of the line does no
        // harm.
        spawned.push_back(std::stoi(line.substr(at + mark.size())));
      }
    }
    ASSERT_EQ(spawned.size(), 1u) << log.text();
    EXPECT_FALSE(test::process_exists(spawned[0]));
    ++started;
  }
  // Shows that the loop went through the whole table.
  EXPECT_EQ(started, std::size(cases));
}

TEST_F(AnalyzerServerTest, InterpreterThatEndsOrCannotStart) {
  scenario(R"([{"stderr": ["ModuleNotFoundError: No module named 'torch'"], "exit_early": true}])");
  test::LogCapture log;
  try {
    // The lock is a temporary that is released even when ensure_server throws, which lets the
    // second attempt below take the slot again.
    lock_analyzer_server_slot().ensure_server();
    ADD_FAILURE() << "started";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "Analyzer server exited before handshake");
  }
  // Why it ended stays in the log.
  EXPECT_TRUE(log.wait_for("[analyzer stderr] ModuleNotFoundError: No module named 'torch'"))
      << log.text();
  // With the interpreter gone the process cannot be started at all, so the error comes from the
  // system (2 is "no such file") and not from the handshake.
  std::filesystem::remove(vendor_dir() / "venv/bin/python");
  try {
    lock_analyzer_server_slot().ensure_server();
    ADD_FAILURE() << "started";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(),
                 "Failed to start analyzer server: No such file or directory (os error 2)");
  }
}

// Separates replies that end a request from lines that are only skipped. In the second request a
// blank line, garbage, a progress event without pct and an unknown event are passed over until the
// error reply arrives.
TEST_F(AnalyzerServerTest, RepliesDecideHowARequestEnds) {
  // One process serves every request in turn; each step ends one request.
  scenario(R"([{"requests": [
    {"replies": ["done"]},
    {"replies": ["", "garbage", "{\"type\": \"progress\", \"msg\": \"no pct\"}",
                 "{\"type\": \"hello_ack\"}", "{\"type\": \"progress\", \"pct\": 5}",
                 {"type": "error", "kind": "oom", "msg": "whatever"}]},
    {"replies": [{"type": "error", "kind": "OOM", "msg": "x"}]},
    {"replies": [{"type": "error", "kind": "generic", "msg": ""}]},
    {"replies": [{"type": "error", "msg": "Expected Vocals and Instrumental stems"}]},
    {"replies": ["hex:7b2274797065223a22ff227d"]},
    {"replies": [")" +
           std::string((1 << 20) + 1, 'x') + R"(", "done"]}
  ]}])");
  test::LogCapture capture;
  AnalyzerSlotLock slot = lock_analyzer_server_slot();
  AnalyzerServer& server = slot.ensure_server();
  EXPECT_EQ(run_request(server), "Done");
  EXPECT_EQ(run_request(server), "OutOfMemory");
  // The kind is compared with case: "oom" means out of memory, while "OOM" is an ordinary failure
  // that carries its message.
  EXPECT_EQ(run_request(server), "Failed: x");
  // An empty message is replaced by a fixed text, so a failure is never shown without a reason.
  EXPECT_EQ(run_request(server), "Failed: Unknown error");
  EXPECT_EQ(run_request(server), "Failed: Expected Vocals and Instrumental stems");
  // Bytes that are not UTF-8 raise an error instead of being skipped, but the connection still
  // serves the next request.
  EXPECT_EQ(run_request(server), "error: stream did not contain valid UTF-8");
  EXPECT_EQ(run_request(server), "Done");  // after a line over the limit
  const std::string log = capture.text();
  // The line has 2^20 + 1 = 1048577 bytes, one more than the limit. It is dropped up to its end,
  // so that the done reply after it is read as a line of its own.
  EXPECT_TRUE(contains(log, "[analyzer] Skipping a reply line of more than 1048576 bytes"));
  EXPECT_TRUE(contains(log,
                       "[analyzer] Skipping unparseable event: expected value at line 1 "
                       "column 1; line=garbage"))
      << log;
  EXPECT_TRUE(contains(log, "[analyzer] Skipping unparseable event: missing field `pct`")) << log;
  EXPECT_TRUE(contains(log, R"([analyzer] Ignoring unknown event: {"type": "hello_ack"})")) << log;
  EXPECT_FALSE(contains(log, "[analyzer] progress 5%")) << log;  // no message, no line
  // All the requests, failed ones included, were served by the same process.
  EXPECT_EQ(pids().size(), 1u);
  EXPECT_TRUE(slot.has_server());  // giving up the server is the caller's decision
}

// The sink gets the percentage of a progress event whether or not it has a message; only the log
// line depends on one.
TEST_F(AnalyzerServerTest, ProgressReachesTheSinkAndTheCancelCheckEndsTheRequest) {
  scenario(R"([{"requests": [
    {"replies": [{"type": "progress", "pct": 5, "msg": "a"}, {"type": "progress", "pct": 40},
                 "done"]},
    {"replies": [{"type": "progress", "pct": 7}, "done"]}
  ]}])");
  AnalyzerSlotLock slot = lock_analyzer_server_slot();
  AnalyzerServer& server = slot.ensure_server();

  std::vector<std::uint32_t> seen;
  const auto sink = [&](std::uint32_t pct) { seen.push_back(pct); };
  EXPECT_EQ(send_analyze_request(
                server, kRequest, [] { return false; }, sink)
                .kind,
            AnalyzeOutcome::Kind::Done);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 40}));

  // The check runs again once a reply line is in, so a cancellation wins over the done reply.
  seen.clear();
  int checks = 0;
  // The first three checks say go on and the fourth says cancel. By then progress 7 has reached
  // the sink, and a count of exactly 4 shows that the request stops asking once it is cancelled.
  const auto cancel_after_first_line = [&] { return ++checks > 3; };
  EXPECT_EQ(send_analyze_request(server, kRequest, cancel_after_first_line, sink).kind,
            AnalyzeOutcome::Kind::Cancelled);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(checks, 4);
}

TEST_F(AnalyzerServerTest, ConnectionLostDuringARequest) {
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 1}], "then": "crash"}]}])");
  AnalyzerSlotLock slot = lock_analyzer_server_slot();
  // The progress line is read before the connection closes, so the loss is noticed while waiting
  // for the next line and not when sending.
  EXPECT_EQ(run_request(slot.ensure_server()), "error: Server closed connection unexpectedly");
  // Losing the connection does not empty the slot by itself. After clear the process must be gone.
  slot.clear();
  EXPECT_FALSE(test::process_exists(pids().at(0)));
}

TEST_F(AnalyzerServerTest, AnAnalyzerThatFallsSilentEndsTheRequest) {
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 1}], "then": "hang"}]}])");
  // The time-out is shared by the whole test program, so it is kept here and put back below;
  // otherwise later tests would run with one second.
  const auto default_timeout = analyzer_reply_timeout();
  set_analyzer_reply_timeout(1s);
  AnalyzerSlotLock slot = lock_analyzer_server_slot();
  // The one second counts as silence after the progress line, since the fake hangs without closing
  // the connection.
  EXPECT_EQ(run_request(slot.ensure_server()), "error: Analyzer server sent nothing for 1 second");
  set_analyzer_reply_timeout(default_timeout);
  EXPECT_EQ(default_timeout, 2h);
}

TEST_F(AnalyzerServerTest, OutputForwardingEndsSoonAfterTheAnalyzer) {
  // A process the analyzer started keeps writing into its standard error after it was killed.
  scenario(R"([{"orphan": true}])");
  test::LogCapture log;
  AnalyzerSlotLock slot = lock_analyzer_server_slot();
  slot.ensure_server();
  ASSERT_TRUE(log.wait_for("[analyzer stderr] orphan 1")) << log.text();
  slot.clear();
  // Counts the orphan's lines in the log so far. Moving one character past each match makes the
  // search go on to the next one.
  const auto forwarded = [&] {
    const std::string text = log.text();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("[analyzer stderr] orphan", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };
  // The forwarder goes on for a grace period after the end, then lets the pipe go.
  std::this_thread::sleep_for(4s);
  // The orphan is still writing, so two equal counts a second apart mean that nobody forwards its
  // output any more. The sleep before has to be longer than the grace period.
  const std::size_t after_grace = forwarded();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(forwarded(), after_grace);
  // Clearing the slot does not end the orphan, so the test has to kill it or it would outlive the
  // run.
  for (const std::string& pid : record("orphans.log")) ::kill(std::stoi(pid), SIGKILL);
}

// The fake ignores the quit line, so only the terminate signal that follows can end it.
TEST_F(AnalyzerServerTest, ShutdownSendsQuitThenTerminates) {
  scenario(R"([{"ignore_quit": true}])");
  lock_analyzer_server_slot().ensure_server();
  const pid_t pid = pids().at(0);

  test::LogCapture capture;
  shutdown_analyzer_server();
  shutdown_analyzer_server();  // acts once
  // A zombie has ended but has not been waited for, which is enough here: the shutdown need not
  // collect the process.
  ASSERT_TRUE(eventually([&] { return test::is_zombie(pid); }));
  const std::string log = capture.text();
  std::vector<std::string> seen = events();
  std::sort(seen.begin(), seen.end());  // the signal may overtake the quit line
  EXPECT_EQ(seen, (std::vector<std::string>{"QUIT 0", "STDIN 0 0", "TERM 0"}));
  const std::string line =
      "[analyzer] Graceful shutdown of server (pid=" + std::to_string(pid) + ")";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  // Two calls were made, so a second match would mean that the shutdown ran twice.
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// The request thread holds the slot lock for as long as the request hangs, so the shutdown must do
// its work without that lock. Ending the process closes the connection, which in turn frees the
// thread.
TEST_F(AnalyzerServerTest, ShutdownDuringARequestSendsNoQuit) {
  scenario(R"([{"requests": [{"replies": [{"type": "progress", "pct": 3}], "then": "hang"}]}])");
  std::string result;
  std::thread request([&] {
    AnalyzerSlotLock slot = lock_analyzer_server_slot();
    result = run_request(slot.ensure_server());
  });
  // Two received lines are the hello and the request, so from here on the shutdown meets a request
  // under way.
  ASSERT_TRUE(eventually([&] { return received().size() == 2; }));
  shutdown_analyzer_server();
  ASSERT_TRUE(eventually([&] {
    const auto e = events();
    return std::find(e.begin(), e.end(), "TERM 0") != e.end();
  }));
  // The result is written by the thread and may be read only after this join.
  request.join();
  EXPECT_EQ(result, "error: Server closed connection unexpectedly");
  const auto e = events();
  // A quit line would have to go over the connection that the request is using, so only the signal
  // is sent.
  EXPECT_EQ(std::find(e.begin(), e.end(), "QUIT 0"), e.end());

  // The job's retry after the crash must not start an analyzer behind the closing app.
  AnalyzerSlotLock slot = lock_analyzer_server_slot();
  // Empties the slot as a retry would, so that ensure_server cannot return the old server and has
  // to decide about a new start.
  slot.clear();
  try {
    slot.ensure_server();
    FAIL() << "an analyzer was started after the shutdown";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "the application is closing");
  }
  // The process list still holds just the first analyzer, which confirms that the refusal came
  // before anything was spawned.
  EXPECT_EQ(pids().size(), 1u);
}

TEST_F(AnalyzerServerTest, ShutdownWithoutAnAnalyzerDoesNothing) {
  test::LogCapture capture;
  shutdown_analyzer_server();
  // An empty log shows that not even the message about a graceful shutdown is written when there
  // is no process.
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace quill::core
