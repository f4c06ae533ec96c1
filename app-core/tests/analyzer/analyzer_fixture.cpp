#include "analyzer/analyzer_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <vector>

#include "analyzer/analysis_queue.hpp"
#include "library_db/connection.hpp"
#include "library_db/song_records.hpp"

namespace quill::test {

namespace fs = std::filesystem;

std::string hash_of(int n) {
  char hash[33];
  std::snprintf(hash, sizeof hash, "%032x", n);
  return hash;
}

void AnalyzerTest::SetUp() {
  fs::create_directories(data_dir());
  core::install_library_connection(core::open_library_db(data_dir() / "songs.db"));
  FakeAnalyzerTest::SetUp();
}

void AnalyzerTest::TearDown() {
  wait_idle();
  FakeAnalyzerTest::TearDown();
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
  ASSERT_TRUE(eventually([] { return !core::lock_analysis_queue()->worker_running; }));
}

}  // namespace quill::test
