#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/connection.hpp"
#include "library_db/playlists.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/remote_songs.hpp"
#include "library_db/song_records.hpp"
#include "library_fixture.hpp"

namespace quill::core {
namespace {

using test::make_song;

Song plex_song(int n, std::string item_id) {
  Song song = make_song(n, "/remote/plex/" + item_id);
  song.origin = SongOrigin::Plex{std::move(item_id), "/parts/x", std::nullopt, std::nullopt};
  return song;
}

class OtherWriterTest : public test::LibraryTest {
 protected:
  // Runs `write` while another program holds the library's write lock for `hold`, taken before
  // `write` starts.
  void while_another_holds(std::chrono::milliseconds hold, const std::function<void()>& write) {
    SqliteDb other = inspect();
    other.exec("BEGIN IMMEDIATE; INSERT INTO playlists (id, name) VALUES ('outside', 'Outside');");
    std::thread release([&] {
      std::this_thread::sleep_for(hold);
      other.exec("DELETE FROM playlists WHERE id = 'outside'; COMMIT;");
    });
    try {
      write();
    } catch (...) {
      release.join();
      throw;
    }
    release.join();
  }
};

// Every writer of the library waits for another program that holds the write lock (a second
// program, a user's sqlite3) and does its write once the lock is free: none fails at once, or
// loses its rows, because it read before it wrote.
TEST_F(OtherWriterTest, EveryWriteWaitsForTheLockAndIsDone) {
  insert_songs_batch(std::vector<Song>{make_song(1), make_song(2), make_song(3), plex_song(4, "a"),
                                       plex_song(5, "b")});
  save_queue_entries(std::vector<AnalysisQueueRow>{
      {make_song(1).file_hash, "queued", std::nullopt, std::nullopt}});
  replace_playlists(std::vector<SourcePlaylist>{{"p1", "One", {}}, {"p2", "Two", {}}},
                    std::nullopt);

  const struct {
    const char* writer;
    std::function<void()> write;
    const char* count;
    std::int64_t expected;
  } cases[] = {
      {"insert songs", [] { insert_songs_batch(std::vector<Song>{make_song(6)}); },
       "SELECT COUNT(*) FROM songs", 6},
      {"a long store",
       [] {
         std::string skipped;
         std::vector<std::vector<SongRow>> batches;
         for (int b = 0; b < 3; ++b) {
           std::vector<SongRow> rows;
           for (int i = 0; i < 50; ++i)
             rows.push_back(*storable_row(make_song(1000 + b * 50 + i), skipped));
           batches.push_back(std::move(rows));
         }
         std::size_t handed = 0;
         store_row_batches(current_scan_generation(), [&](bool) {
           return handed < batches.size() ? std::move(batches[handed++]) : std::vector<SongRow>{};
         });
       },
       "SELECT COUNT(*) FROM songs", 156},
      {"a song's new hash",
       [] { update_song_hash(make_song(2).file_hash, make_song(200).file_hash, make_song(2)); },
       "SELECT COUNT(*) FROM songs WHERE file_hash = '000000000000000000000000000000c8'", 1},
      {"queue rows",
       [] {
         save_queue_entries(std::vector<AnalysisQueueRow>{
             {make_song(3).file_hash, "queued", std::nullopt, std::nullopt}});
       },
       "SELECT COUNT(*) FROM analysis_queue", 2},
      {"a queue row's status",
       [] { upsert_queue_entry(make_song(1).file_hash, "analyzing", 10, std::nullopt); },
       "SELECT COUNT(*) FROM analysis_queue WHERE status = 'analyzing'", 1},
      {"the queue emptied", [] { clear_analysis_queue(); }, "SELECT COUNT(*) FROM analysis_queue",
       0},
      {"playlists, one kept",
       [] {
         const std::vector<std::string> kept{"p1"};
         replace_playlists(std::vector<SourcePlaylist>{{"p3", "Three", {}}}, std::nullopt, kept);
       },
       "SELECT COUNT(*) FROM playlists WHERE id IN ('p1', 'p3')", 2},
      {"remote songs pruned",
       [] {
         const std::vector<std::string> listed{"a"};
         prune_remote_songs("plex", listed);
       },
       "SELECT COUNT(*) FROM songs WHERE path LIKE '/remote/plex/%'", 1},
      {"songs pruned",
       [] {
         const std::vector<std::string> kept{"/music/song1.mp3", "/remote/plex/a"};
         prune_missing_paths(kept, {});
       },
       "SELECT COUNT(*) FROM songs", 2},
      {"every song replaced", [] { replace_all_songs(std::vector<Song>{make_song(7)}); },
       "SELECT COUNT(*) FROM songs", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    EXPECT_NO_THROW(while_another_holds(std::chrono::milliseconds(300), c.write));
    EXPECT_EQ(count(c.count), c.expected);
  }
}

}  // namespace
}  // namespace quill::core
