#include "analyzer/lrc_key_detection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyzer/queue_fixture.hpp"
#include "analyzer_client/analyzer_server.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "platform/file_io.hpp"
#include "support/log_capture.hpp"

namespace quill::core {
namespace {

// An analyzer that speaks the loopback protocol and answers each analyze request by the next
// word of vendor/analyzer/plan (shared by every process it is started as): "done", "error"
// (an error reply), "oom" (an out-of-memory reply) or "drop" (it closes the connection and
// exits). Requests are appended to vendor/analyzer/requests.
constexpr std::string_view kFakeServer = R"PY(
import json, os, socket, sys
here = os.path.dirname(os.path.abspath(__file__))
plan = open(os.path.join(here, "plan")).read().split()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
token = "0123456789abcdef0123456789abcdef"
print(json.dumps({"event": "ready", "port": listener.getsockname()[1], "token": token,
                  "device": "cpu"}), flush=True)
conn, _ = listener.accept()
stream = conn.makefile("rwb")
if json.loads(stream.readline()).get("token") != token:
    sys.exit(1)
stream.write(b'{"type":"hello_ack"}\n')
stream.flush()
for line in stream:
    request = json.loads(line)
    if request.get("type") == "quit":
        break
    with open(os.path.join(here, "requests"), "a") as log:
        log.write(line.decode())
    with open(os.path.join(here, "requests")) as log:
        index = len(log.readlines()) - 1
    action = plan[index] if index < len(plan) else "done"
    if action == "drop":
        stream.close()
        conn.close()
        sys.exit(0)
    if action == "oom":
        reply = {"type": "error", "kind": "oom", "msg": "CUDA out of memory"}
    elif action == "error":
        reply = {"type": "error", "kind": "generic", "msg": "could not read audio"}
    else:
        stream.write(b'{"type":"progress","pct":50,"msg":"key"}\n')
        reply = {"type": "done", "hash": request["hash"]}
    stream.write((json.dumps(reply) + "\n").encode())
    stream.flush()
)PY";

class KeyDetectionTest : public test::QueueTest {
 protected:
  // The server slot is shared by the whole test program, so a fake analyzer left in it would be
  // reused by the next test with the wrong plan.
  void TearDown() override {
    lock_analyzer_server_slot().clear();
    test::QueueTest::TearDown();
  }

  std::filesystem::path analyzer_dir() const { return dir_ / "data" / "vendor" / "analyzer"; }

  // Puts a shell script where the vendored interpreter is looked for; it hands its arguments to
  // the system's python3 and needs the execute bit to be started. The plan must be in place before
  // the first detection, as the fake reads it once at its start.
  void install_fake_analyzer(const std::string& plan) {
    const std::filesystem::path python = dir_ / "data" / "vendor" / "venv" / "bin" / "python";
    touch(python, "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
    ::chmod(python.c_str(), 0755);
    touch(analyzer_dir() / "server.py", std::string(kFakeServer));
    touch(analyzer_dir() / "plan", plan);
  }

  // Gives the logged requests in order of arrival, one JSON value for each line that ends in a
  // newline. Without a log file the text is empty and so is the result.
  std::vector<json::Value> requests() const {
    std::vector<json::Value> values;
    const std::string text = read_file(analyzer_dir() / "requests").value_or("");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      values.push_back(json::parse(text.substr(start, end - start)));
    }
    return values;
  }

  void detect() { detect_key_only(cache(), dir_ / "song.mp3", std::string(32, 'a')); }

  // Turns the outcome into text to compare. A run that does not throw gives "no error", so a
  // missing failure shows up as a mismatch; exceptions other than CoreError pass through and fail
  // the test.
  static std::string failure_of(const std::function<void()>& run) {
    try {
      run();
    } catch (const CoreError& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST_F(KeyDetectionTest, AKeyOnlyRequestSkipsSeparationAndTranscription) {
  install_fake_analyzer("done");
  detect();
  const std::vector<json::Value> sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].find("skip_separation"), json::Value(true));
  EXPECT_EQ(*sent[0].find("skip_transcription"), json::Value(true));
  EXPECT_EQ(*sent[0].find("hash"), json::Value(std::string(32, 'a')));
  // Absent keys are required here, not null values: find gives nullptr only when the key is
  // missing.
  EXPECT_EQ(sent[0].find("language"), nullptr);
  EXPECT_EQ(sent[0].find("lyrics"), nullptr);
}

TEST_F(KeyDetectionTest, ALostConnectionIsTriedOnceMoreWithAFreshAnalyzer) {
  // The first process logs request 0, reads "drop" and exits. The second finds that line in the
  // log, so its request has index 1 and gets "done".
  install_fake_analyzer("drop done");
  detect();
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(KeyDetectionTest, TwoFailedAttemptsEndInKeyDetectionFailed) {
  // The second attempt ends in an out-of-memory reply, yet the caller gets the general text and
  // not the reply's own message. The slot must be empty afterwards.
  install_fake_analyzer("drop oom");
  EXPECT_EQ(failure_of([&] { detect(); }), "key detection failed");
  EXPECT_FALSE(lock_analyzer_server_slot().has_server());
}

TEST_F(KeyDetectionTest, AnErrorReplyEndsAfterOneAttemptAndKeepsTheAnalyzer) {
  // The word "done" is never reached: a retry would use it and hide the error. The connection is
  // still good after an error reply, so the process stays for the next request.
  install_fake_analyzer("error done");
  EXPECT_EQ(failure_of([&] { detect(); }), "could not read audio");
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(lock_analyzer_server_slot().has_server());
}

TEST_F(KeyDetectionTest, AnAnalyzerThatCannotStartFailsAtOnce) {
  // No toolchain in the vendor directory.
  const std::string failure = failure_of([&] { detect(); });
  // Only the prefix is compared, since the rest is the reason for the failed start.
  EXPECT_TRUE(failure.starts_with("Failed to start analyzer server: ")) << failure;
}

TEST_F(KeyDetectionTest, AnUnknownSongIsNotFound) {
  // The error reaches the caller directly, before any background work.
  EXPECT_EQ(failure_of([] { start_lrc_key_detection(std::string(32, 'f')); }), "Song not found");
}

TEST_F(KeyDetectionTest, TheSongIsStoredAnalysedWithoutStemsBeforeItsKeyIsKnown) {
  Song song = test::make_song(1, (dir_ / "song.mp3").string());
  // These values all differ from the ones expected after the reset, so a field left untouched is
  // noticed. Only the language has to survive.
  song.key = "C";
  song.override_key = "E";
  song.tempo = 1.3;
  song.key_offset = -2;
  song.language = "en";
  insert_songs_batch(std::vector<Song>{song});

  // Capturing starts before the detection does, or a quick failure in the background could be
  // logged unseen.
  const test::LogCapture log;
  start_lrc_key_detection(song.file_hash);
  const Song stored = get_song_by_hash(song.file_hash).value();
  EXPECT_TRUE(stored.is_analyzed);
  EXPECT_EQ(stored.transcript_source, TranscriptSource::Lrc);
  EXPECT_TRUE(stored.no_stems);
  EXPECT_EQ(stored.key, std::nullopt);
  EXPECT_EQ(stored.override_key, std::nullopt);
  EXPECT_EQ(stored.tempo, 1.0);
  EXPECT_EQ(stored.key_offset, 0);
  EXPECT_EQ(stored.language, "en");

  // No analyzer here: the background detection fails and the song stays without a key.
  EXPECT_TRUE(log.wait_for("[analyzer] LRC key detection failed for " + song.file_hash))
      << log.text();
  // Read anew once the failure is logged, because the copy above was taken while the detection may
  // still have been running.
  EXPECT_EQ(get_song_by_hash(song.file_hash)->key, std::nullopt);
}

}  // namespace
}  // namespace quill::core
