// The real analyzer service, deployed as the program deploys it, driven through a real analyze
// request. Only its model boundary is faked (the stand-ins of app-core/analyzer/tests/fakes);
// key detection, stem handling with ffmpeg and the transcript file are the service's own.

#include <gtest/gtest.h>

#include <fstream>

#include "analyzer/analysis_queue.hpp"
#include "analyzer/analyzer_fixture.hpp"
#include "analyzer_client/analyzer_server.hpp"
#include "cache/song_cache_files.hpp"
#include "library_db/records/song_records.hpp"
#include "platform/process.hpp"
#include "vendor/analyzer_scripts.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EndToEndTest : public test::AnalyzerTest {};

TEST_F(EndToEndTest, RealAnalyzerAnalysesASong) {
  const fs::path source(QUILL_SOURCE_DIR);
  const fs::path venv_python = source / ".venv/bin/python";
  if (!fs::exists(venv_python) || !fs::exists("/usr/bin/ffmpeg")) {
    GTEST_SKIP() << "needs the analyzer's test environment (.venv) and ffmpeg";
  }

  write_analyzer_scripts(analyzer_dir());
  fs::create_symlink("/usr/bin/ffmpeg", vendor_dir() / "ffmpeg");
  // Puts the model stand-ins in place before server.py imports anything.
  const fs::path shim = dir_ / "shim";
  fs::create_directories(shim);
  std::ofstream(shim / "sitecustomize.py")
      << "import sys\n"
      << "sys.path[:0] = [" << analyzer_dir() << ", " << source / "app-core/analyzer/tests/fakes"
      << "]\n"
      << "import fake_speech\n"
      << "fake_speech.install()\n";
  use_interpreter(venv_python.string(), "PYTHONPATH=" + shim.string() + " ");

  Song song;
  song.file_hash = test::hash_of(1);
  song.path = data_dir() / "music/song1.wav";
  song.title = "Tone";
  fs::create_directories(song.path.parent_path());
  const ProcessResult tone = run_process(ProcessSpec{
      .program = "/usr/bin/ffmpeg",
      .args = {"-y", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "-ar",
               "16000", song.path.string()},
      .timeout = 60s,
  });
  ASSERT_TRUE(tone.succeeded()) << tone.stderr_data;
  insert_songs_batch(std::vector<Song>{song});

  test::LogCapture log;
  ASSERT_EQ(enqueue_hashes({song.file_hash}, false), 1u);
  wait_idle();

  const Song after = get_song_by_hash(song.file_hash).value();
  EXPECT_TRUE(after.is_analyzed) << log.text();
  EXPECT_EQ(after.transcript_source, TranscriptSource::Generated);
  EXPECT_EQ(after.language, "en");
  EXPECT_TRUE(after.key.has_value());
  EXPECT_FALSE(queue_row(song.file_hash));
  EXPECT_TRUE(is_song_cache_complete(cache_dir(), song.file_hash));
  EXPECT_TRUE(log.has("[analyzer] progress 2% Using device: cpu")) << log.text();

  // At exit the service ends by itself on the quit line.
  const std::string pid_line = "[analyzer] Server process spawned (pid=";
  const std::string text = log.text();
  const auto at = text.find(pid_line);
  ASSERT_NE(at, std::string::npos);
  const pid_t pid = std::stoi(text.substr(at + pid_line.size()));
  shutdown_analyzer_server();
  EXPECT_TRUE(test::eventually([&] { return test::is_zombie(pid); }));
}

}  // namespace
}  // namespace quill::core
