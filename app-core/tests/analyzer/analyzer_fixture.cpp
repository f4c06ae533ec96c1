/*
 * Sets up a songs.db and a launcher that runs the real worker loop on joinable threads. Tests add
 * a song, enqueue its hash, call wait_idle and then read the rows, since the worker writes them
 * from its own thread. Each started thread is kept in a mutex-guarded list until wait_idle joins
 * it.
 */
#include "analyzer/analyzer_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "analyzer/analysis_queue.hpp"
#include "analyzer/analysis_worker.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::test {

namespace fs = std::filesystem;

namespace {

std::mutex g_workers_mutex;
std::vector<std::thread> g_workers;

// Starts the worker as the queue does, but joinable, so that a test can wait for its end.
void start_joinable_worker() {
  const std::lock_guard lock(g_workers_mutex);
  g_workers.emplace_back(core::analysis_worker_main);
}

}  // namespace

std::string hash_of(int n) {
  // 32 digits and the terminating zero; n = 26 gives thirty zeros followed by 1a.
  char hash[33];
  std::snprintf(hash, sizeof hash, "%032x", n);
  return hash;
}

void AnalyzerTest::SetUp() {
  fs::create_directories(data_dir());
  core::install_library_connection(core::open_library_db(data_dir() / "songs.db"));
  core::set_analysis_worker_launcher(&start_joinable_worker);
  FakeAnalyzerTest::SetUp();
}

void AnalyzerTest::TearDown() {
  wait_idle();
  core::set_analysis_worker_launcher(nullptr);
  FakeAnalyzerTest::TearDown();
  // The queue outlives the fixture, so a mark left here would reach the next test.
  core::lock_analysis_queue()->cancelled_hashes.clear();
}

core::Song AnalyzerTest::add_song(int n) {
  core::Song song;
  song.file_hash = hash_of(n);
  song.path = data_dir() / "music" / ("song" + std::to_string(n) + ".mp3");
  fs::create_directories(song.path.parent_path());
  std::ofstream(song.path, std::ios::binary) << "audio " + std::to_string(n);
  song.title = "Song " + std::to_string(n);
  song.artist = "Artist";
  song.album = "Album";
  song.duration_secs = 200.0;
  song.language = "fr";
  core::insert_songs_batch(std::vector<core::Song>{song});
  return song;
}

std::optional<core::AnalysisQueueRow> AnalyzerTest::queue_row(const std::string& hash) const {
  for (core::AnalysisQueueRow& row : core::load_analysis_queue_rows()) {
    if (row.file_hash == hash) return row;
  }
  return std::nullopt;
}

void AnalyzerTest::wait_idle() const {
  for (;;) {
    std::vector<std::thread> workers;
    {
      const std::lock_guard lock(g_workers_mutex);
      // Takes the threads out under the lock but joins them without it, so a launch meanwhile can
      // still add its thread; the outer loop then collects that one too.
      workers.swap(g_workers);
    }
    if (workers.empty()) break;
    for (std::thread& worker : workers) worker.join();
  }
  EXPECT_FALSE(core::lock_analysis_queue()->worker_running);
}

}  // namespace quill::test
