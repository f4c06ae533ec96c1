#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyzer/analysis_queue.hpp"
#include "library_db/library_fixture.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "support/scoped_env.hpp"
#include "support/thread_signals.hpp"

namespace quill::test {

// Counts the workers the queue orders instead of starting one, so that tests drive the worker's
// steps themselves and no analyzer ever runs.
inline EventCounter g_workers_started;
inline void count_worker_start() {
  g_workers_started.add();
}

// A data directory of its own (settings, songs cache), a fresh library and an empty queue.
class QueueTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    core::set_analysis_worker_launcher(&count_worker_start);
    g_workers_started.reset();
    *core::lock_analysis_queue() = core::AnalysisQueueState{};
  }
  void TearDown() override { *core::lock_analysis_queue() = core::AnalysisQueueState{}; }

  std::filesystem::path cache() const { return dir_ / "data" / "cache"; }

  // Stores songs 1..n (see make_song) and gives their hashes.
  std::vector<std::string> store_songs(int count) {
    std::vector<core::Song> songs;
    std::vector<std::string> hashes;
    for (int n = 1; n <= count; ++n) {
      songs.push_back(make_song(n));
      hashes.push_back(songs.back().file_hash);
    }
    core::insert_songs_batch(songs);
    return hashes;
  }

  static std::vector<std::string> pending() {
    const core::LockedAnalysisQueue queue = core::lock_analysis_queue();
    return {queue->pending_hashes.begin(), queue->pending_hashes.end()};
  }

  // The worker's first step: takes the next hash and makes it current.
  static std::optional<std::string> take_next() {
    core::LockedAnalysisQueue queue = core::lock_analysis_queue();
    return core::begin_next_analysis(*queue);
  }

  static void touch(const std::filesystem::path& path, const std::string& text = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  ScopedEnv data_env_{"QUILLBORANT_DATA_PATH", (dir_ / "data").string()};
};

}  // namespace quill::test
