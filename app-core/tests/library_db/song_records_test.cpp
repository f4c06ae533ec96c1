#include "library_db/records/song_records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/store/clean_shutdown.hpp"
#include "library_db/store/connection.hpp"
#include "library_fixture.hpp"
#include "support/thread_signals.hpp"

namespace quill::core {
namespace {

using test::make_song;

class SongRecordsTest : public test::LibraryTest {
 protected:
  std::vector<std::string> stored_paths() const {
    core::SqliteDb db = inspect();
    core::Statement statement = db.prepare("SELECT path FROM songs ORDER BY id");
    std::vector<std::string> paths;
    while (statement.step()) paths.push_back(statement.column_text(0));
    return paths;
  }
};

TEST_F(SongRecordsTest, InsertStoresThePayloadAndItsColumnCopies) {
  Song plain = make_song(1);
  Song full = make_song(2);
  full.album_art_path = "/cache/cover.jpg";
  full.language = "en";
  full.transcript_source = TranscriptSource::Lrc;
  full.is_analyzed = true;
  full.key = "C major";
  const std::vector<Song> songs{plain, full};
  insert_songs(songs, current_scan_generation());

  EXPECT_EQ(get_song_by_hash(plain.file_hash), plain);
  EXPECT_EQ(get_song_by_hash(full.file_hash), full);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE album_art_path IS NULL AND language IS NULL "
                  "AND transcript_source IS NULL"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE album_art_path = '/cache/cover.jpg' AND "
                  "language = 'en' AND transcript_source = 'lrc' AND is_analyzed = 1"),
            1);
  EXPECT_EQ(get_song_by_hash(std::string(32, 'f')), std::nullopt);
}

TEST_F(SongRecordsTest, InsertUnderAnOutdatedGenerationStoresNothing) {
  const std::uint64_t generation = next_scan_generation();
  const std::vector<Song> songs{make_song(1)};
  insert_songs({}, generation);
  next_scan_generation();  // a newer scan started
  insert_songs(songs, generation);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 0);
}

TEST_F(SongRecordsTest, ANewScanDuringTheInsertRollsBackTheWholeCall) {
  // The library lock is held by this test while a scan moves the generation on; the insert,
  // already past its first check, waits for the lock and must then store nothing.
  const std::uint64_t generation = next_scan_generation();
  const std::vector<Song> songs{make_song(1), make_song(2)};
  std::atomic<bool> holding{false};
  std::thread inserter;
  with_library_connection([&](SqliteDb&) {
    std::promise<pid_t> inserter_id;
    inserter = std::thread([&] {
      inserter_id.set_value(test::current_thread_id());
      insert_songs(songs, generation);
    });
    // Waiting for the lock, the inserter is past its early check.
    EXPECT_TRUE(test::wait_until_blocked(inserter_id.get_future().get()));
    next_scan_generation();
    holding = true;
  });
  inserter.join();
  EXPECT_TRUE(holding);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 0);
}

TEST_F(SongRecordsTest, ADuplicatePathFailsTheCallAndKeepsNoneOfItsRows) {
  const std::vector<Song> first{make_song(1, "/music/a.mp3")};
  insert_songs_batch(first);
  const std::vector<Song> second{make_song(2, "/music/b.mp3"), make_song(3, "/music/a.mp3")};
  try {
    insert_songs(second, current_scan_generation());
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "UNIQUE constraint failed: songs.path");
  }
  EXPECT_EQ(stored_paths(), std::vector<std::string>{"/music/a.mp3"});
}

// Batches of rows for store_row_batches, handed over one by one and all ready at once.
class ReadyBatches {
 public:
  explicit ReadyBatches(std::vector<std::vector<Song>> batches) {
    std::string skipped;
    for (const std::vector<Song>& songs : batches) {
      std::vector<SongRow> rows;
      for (const Song& song : songs) rows.push_back(*storable_row(song, skipped));
      batches_.push_back(std::move(rows));
    }
  }
  std::vector<SongRow> take() {
    if (handed_ == batches_.size()) return {};
    return std::move(batches_[handed_++]);
  }
  std::size_t handed() const { return handed_; }
  std::size_t size() const { return batches_.size(); }

 private:
  std::vector<std::vector<SongRow>> batches_;
  std::size_t handed_ = 0;
};

std::vector<std::vector<Song>> numbered_batches(int batches, int songs_each) {
  std::vector<std::vector<Song>> made(static_cast<std::size_t>(batches));
  for (int i = 0; i < batches * songs_each; ++i)
    made[static_cast<std::size_t>(i / songs_each)].push_back(make_song(i));
  return made;
}

std::int64_t pragma(const char* name) {
  return with_library_connection([&](SqliteDb& db) {
    Statement statement = db.prepare(std::string("PRAGMA ") + name);
    return statement.step() ? statement.column_int64(0) : -1;
  });
}

// The indexes that a first store into an empty library makes only as it ends.
const std::string kDeferredIndexes =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_songs_title', "
    "'idx_songs_album', 'idx_songs_duration', 'idx_songs_status_rank', 'idx_songs_file_hash', "
    "'idx_songs_artist_title')";

// The index of the songs' paths: the table's own, or the one a first store makes.
const std::string kPathIndexes =
    "SELECT group_concat(name) FROM sqlite_master WHERE type = 'index' AND name IN "
    "('sqlite_autoindex_songs_1', 'idx_songs_path')";

std::string path_index(SqliteDb& db) {
  Statement statement = db.prepare(kPathIndexes);
  return statement.step() ? statement.column_text(0) : "";
}

// A store into a library that holds songs keeps every index meanwhile.
TEST_F(SongRecordsTest, ALongStoreKeepsTheOrderLeavesOutAFailingBatchAndEndsWithTheUsualCache) {
  insert_songs_batch(std::vector<Song>{make_song(9, "/music/stored.mp3")});
  ReadyBatches batches({{make_song(1), make_song(2)},
                        {make_song(3), make_song(4, "/music/stored.mp3")},
                        {make_song(5)}});
  std::int64_t cache_while_storing = 0;
  std::int64_t indexes_while_storing = -1;
  store_row_batches(current_scan_generation(), [&](bool wait) {
    // Waiting calls come without the library lock held.
    if (wait) cache_while_storing = pragma("cache_size");
    if (wait && batches.handed() > 0) indexes_while_storing = count(kDeferredIndexes);
    return batches.take();
  });
  EXPECT_EQ(stored_paths(), (std::vector<std::string>{"/music/stored.mp3", "/music/song1.mp3",
                                                      "/music/song2.mp3", "/music/song5.mp3"}));
  EXPECT_EQ(cache_while_storing, -163840);
  EXPECT_EQ(indexes_while_storing, 6);
  EXPECT_EQ(pragma("cache_size"), -64000);
  SqliteDb db = inspect();
  EXPECT_EQ(path_index(db), "sqlite_autoindex_songs_1");
}

// The songs' indexes as the file defines them, by name.
std::vector<std::string> song_index_definitions(SqliteDb& db) {
  Statement statement = db.prepare(
      "SELECT name || ': ' || ifnull(sql, '') FROM sqlite_master WHERE type = 'index' AND "
      "tbl_name = 'songs' ORDER BY name");
  std::vector<std::string> definitions;
  while (statement.step()) definitions.push_back(statement.column_text(0));
  return definitions;
}

std::vector<std::string> column_of(SqliteDb& db, const std::string& sql) {
  Statement statement = db.prepare(sql);
  std::vector<std::string> values;
  while (statement.step()) values.push_back(statement.column_text(0));
  return values;
}

// A store into an empty library makes the indexes whose keys its rows bring in no order, and those
// of the other sort orders, once it ends, with a small cache for their sorters: the same indexes
// as before, answering as the table does, the paths' now one of its own. The connection's usual
// cache is left behind.
TEST_F(SongRecordsTest, AFirstStoreMakesTheDeferredIndexesAtItsEndAndEndsWithTheUsualCache) {
  SqliteDb db = inspect();
  std::vector<std::string> defined = song_index_definitions(db);
  ASSERT_EQ(count(kDeferredIndexes), 6);
  ASSERT_EQ(path_index(db), "sqlite_autoindex_songs_1");
  std::erase(defined, "sqlite_autoindex_songs_1: ");
  defined.push_back("idx_songs_path: CREATE UNIQUE INDEX `idx_songs_path` ON `songs` (`path`)");
  std::sort(defined.begin(), defined.end());
  // Hashes, artists and titles in no order of the ids; artists differing in case only.
  std::vector<std::vector<Song>> songs(3);
  for (int i = 0; i < 12; ++i) {
    Song song = make_song(40 - i * 3 % 17);
    song.artist = i % 3 == 0 ? "beta" : i % 3 == 1 ? "Alpha" : "BETA";
    song.title = "Title " + std::to_string(i * 7 % 12);
    songs[static_cast<std::size_t>(i / 4)].push_back(song);
  }
  ReadyBatches batches(songs);
  std::int64_t indexes_while_storing = -1;
  std::string path_index_while_storing = "?";
  store_row_batches(current_scan_generation(), [&](bool wait) {
    if (wait && batches.handed() > 0) {
      indexes_while_storing = count(kDeferredIndexes);
      path_index_while_storing = path_index(db);
    }
    return batches.take();
  });
  EXPECT_EQ(indexes_while_storing, 0);
  EXPECT_EQ(path_index_while_storing, "");
  EXPECT_EQ(song_index_definitions(db), defined);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 12);
  // Every index holds exactly the table's rows, and answers as reading the table does.
  EXPECT_EQ(column_of(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const std::string hash = make_song(40 - 5 * 3 % 17).file_hash;
  EXPECT_EQ(
      column_of(db, "SELECT id FROM songs INDEXED BY idx_songs_file_hash WHERE file_hash = '" +
                        hash + "'"),
      column_of(db, "SELECT id FROM songs NOT INDEXED WHERE file_hash = '" + hash + "'"));
  EXPECT_EQ(get_song_by_hash(hash)->title, "Title 11");
  const std::string order = " ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE";
  EXPECT_EQ(column_of(db, "SELECT id FROM songs INDEXED BY idx_songs_artist_title" + order),
            column_of(db, "SELECT id FROM songs NOT INDEXED" + order + ", id"));
  EXPECT_EQ(pragma("cache_size"), -64000);
  // The paths are as unique as before, refused with the same words.
  try {
    insert_songs_batch(std::vector<Song>{make_song(40)});
    ADD_FAILURE() << "a second song of a stored path was stored";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "UNIQUE constraint failed: songs.path");
  }
}

// A first store into an empty library goes without the paths' index, so that nothing refuses a
// second song of a path meanwhile; it ends with the first song of each path and every other
// song, the file and the listing holding exactly those. So does a song that another program
// stores meanwhile under a path of the store's.
TEST_F(SongRecordsTest, AFirstStoreKeepsTheFirstSongOfAPathStoredTwice) {
  ReadyBatches batches({{make_song(1), make_song(2)},
                        {make_song(3), make_song(4), make_song(5, "/music/song1.mp3")},
                        {make_song(6), make_song(7), make_song(8, "/music/song6.mp3")},
                        {make_song(9)}});
  std::string path_index_while_storing = "?";
  // Each batch in a transaction of its own.
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    if (!wait) return {};
    if (batches.handed() == 1) {
      SqliteDb other = inspect();
      path_index_while_storing = path_index(other);
      // Another program, with the triggers on, stores the song that the store brings next.
      Song song = make_song(3);
      song.title = "Other";
      std::string skipped;
      const SongRow row = *storable_row(song, skipped);
      Statement insert = other.prepare(
          "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
          "is_video, payload) VALUES (?, ?, ?, '', '', 1, 0, 0, ?)");
      insert.bind_text(1, row.path);
      insert.bind_text(2, row.file_hash);
      insert.bind_text(3, row.title);
      insert.bind_text(4, row.payload);
      insert.run();
    }
    return batches.take();
  });
  EXPECT_EQ(path_index_while_storing, "");
  const std::vector<std::string> kept = {"/music/song1.mp3", "/music/song2.mp3", "/music/song3.mp3",
                                         "/music/song4.mp3", "/music/song6.mp3", "/music/song7.mp3",
                                         "/music/song9.mp3"};
  EXPECT_EQ(stored_paths(), kept);
  SqliteDb db = inspect();
  EXPECT_EQ(path_index(db), "idx_songs_path");
  EXPECT_EQ(column_of(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(column_of(db, "SELECT title FROM songs WHERE path = '/music/song3.mp3'"),
            std::vector<std::string>{"Other"});
  const SongsStore page = load_song_listing({.take = 50});
  EXPECT_EQ(page.processed_count, kept.size());
  EXPECT_EQ(page.processed.size(), kept.size());
  // Later writes meet the same unique paths.
  EXPECT_THROW(insert_songs_batch(std::vector<Song>{make_song(10, "/music/song2.mp3")}), CoreError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), static_cast<std::int64_t>(kept.size()));
}

// While the legacy song store is imported beside it, a first store keeps the paths' index, whose
// refusals the import stops at.
TEST_F(SongRecordsTest, AFirstStoreKeepsThePathsIndexWhileTheLegacyStoreIsImported) {
  library_connection().note_import(true);
  ReadyBatches batches(numbered_batches(2, 2));
  std::string path_index_while_storing = "?";
  // Each batch in a transaction of its own.
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    if (!wait) return {};
    if (batches.handed() == 1) {
      SqliteDb db = inspect();
      path_index_while_storing = path_index(db);
    }
    return batches.take();
  });
  library_connection().note_import(false);
  EXPECT_EQ(path_index_while_storing, "sqlite_autoindex_songs_1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 4);
}

// A long store moves the library's generation on without a trigger for each row, and leaves
// the triggers on for the writes after it.
TEST_F(SongRecordsTest, ALongStoreMovesTheGenerationOnAndLeavesTheTriggersOn) {
  const auto generation = [] {
    return with_library_connection([](SqliteDb& db) { return library_generation(db); });
  };
  const std::optional<std::int64_t> before = generation();
  ASSERT_TRUE(before);
  ReadyBatches batches(numbered_batches(3, 2));
  store_row_batches(current_scan_generation(), [&](bool) { return batches.take(); });
  const std::optional<std::int64_t> stored = generation();
  EXPECT_NE(stored, before);
  // The store's own statement, inserting one song after it, runs the trigger again.
  insert_songs_batch(std::vector<Song>{make_song(90)});
  const std::optional<std::int64_t> inserted = generation();
  EXPECT_NE(inserted, stored);
  with_library_connection([](SqliteDb& db) { db.exec("UPDATE songs SET artist = 'Other'"); });
  EXPECT_NE(generation(), inserted);
}

// A long store's commits leave the write-ahead log to a fold beside the store, which the next
// transaction waits for: the log starts over at each transaction as after the automatic
// checkpoint, and everything ends up in the file. The automatic checkpoint is back after it, and
// the log starts over once the store's last fold, which the store does not wait for, has ended.
TEST_F(SongRecordsTest, ALongStoreFoldsItsLogBesideItAndStartsItOverAsBefore) {
  // Each batch makes the log longer than the automatic checkpoint's 32 MB.
  constexpr int kRows = 360;
  constexpr std::size_t kPadding = 100'000;
  constexpr std::uintmax_t kBatchBytes = kRows * kPadding;
  const auto padded = [&](int first) {
    std::vector<SongRow> rows;
    std::string skipped;
    for (int i = first; i < first + kRows; ++i) {
      rows.push_back(*storable_row(make_song(i), skipped));
      // Blanks after the JSON text leave it the same song.
      rows.back().payload.append(kPadding, ' ');
    }
    return rows;
  };
  const std::filesystem::path log = db_path().string() + "-wal";
  int handed = 0;
  std::uintmax_t longest_log = 0;
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    // Nothing ready in between: each batch is a transaction of its own.
    if (!wait || handed == 3) return {};
    longest_log = std::max(longest_log, std::filesystem::file_size(log));
    return padded(kRows * handed++);
  });
  longest_log = std::max(longest_log, std::filesystem::file_size(log));
  EXPECT_LT(longest_log, kBatchBytes * 3 / 2);
  EXPECT_GT(std::filesystem::file_size(db_path()), kBatchBytes * 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 3 * kRows);

  // The store's last fold runs beside it, and the next transaction starts the log over once it
  // has ended.
  library_connection().wait_for_log_fold();
  insert_song_rows(padded(3 * kRows), current_scan_generation());
  EXPECT_LT(std::filesystem::file_size(log), kBatchBytes * 3 / 2);
  EXPECT_GT(std::filesystem::file_size(db_path()), kBatchBytes * 4);
}

// The store's last fold runs beside it once it has returned; a clean end right after still folds
// the whole log into the file and notes it, and the next start takes the note.
TEST_F(SongRecordsTest, ACleanEndRightAfterAFirstStoreFoldsTheWholeLogAndNotesIt) {
  ReadyBatches batches(numbered_batches(4, 250));
  store_row_batches(current_scan_generation(), [&](bool) { return batches.take(); });
  note_library_clean_shutdown();
  EXPECT_EQ(std::filesystem::file_size(db_path().string() + "-wal"), 0u);
  EXPECT_TRUE(take_clean_shutdown_note(db_path()).valid);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 1000);
  EXPECT_EQ(count(kDeferredIndexes), 6);
}

TEST_F(SongRecordsTest, ALongStoreLetsAWaitingReaderInAfterTheBatchInHand) {
  ReadyBatches batches(numbered_batches(20, 10));
  std::thread reader;
  std::int64_t read_count = -1;
  store_row_batches(current_scan_generation(), [&](bool wait) {
    if (!wait && batches.handed() == 5) {
      // Under the library lock, inside the store's transaction: a page asks for the library.
      reader = std::thread([&] {
        read_count = with_library_connection([](SqliteDb& db) {
          Statement statement = db.prepare("SELECT COUNT(*) FROM songs");
          return statement.step() ? statement.column_int64(0) : -1;
        });
      });
      while (!library_connection().others_waiting()) std::this_thread::yield();
    }
    return batches.take();
  });
  reader.join();
  // The reader came in once the sixth batch was stored and committed, before the rest.
  EXPECT_EQ(read_count, 60);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 200);
}

TEST_F(SongRecordsTest, ANewScanDuringALongStoreTakesBackItsTransactionAndDropsTheRest) {
  const std::uint64_t generation = next_scan_generation();
  ReadyBatches batches(numbered_batches(6, 3));
  store_row_batches(generation, [&](bool) {
    if (batches.handed() == 3) next_scan_generation();
    return batches.take();
  });
  EXPECT_EQ(batches.handed(), batches.size());
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 0);
}

// Every batch comes back whole once it is stored, once its rows were left out, and once a new
// scan made it void, in the order it was handed over; what the caller takes is not freed.
TEST_F(SongRecordsTest, ALongStoreGivesEveryBatchBackWholeOnceDone) {
  insert_songs_batch(std::vector<Song>{make_song(9, "/music/stored.mp3")});
  const auto paths_of = [](const std::vector<SongRow>& rows) {
    std::vector<std::string> paths;
    for (const SongRow& row : rows) paths.push_back(row.path);
    return paths;
  };
  std::vector<std::vector<std::string>> given_back;
  std::vector<std::vector<SongRow>> taken;
  const auto spent = [&](std::vector<SongRow>& batch) {
    given_back.push_back(paths_of(batch));
    if (given_back.size() == 1) taken.push_back(std::move(batch));
  };
  ReadyBatches batches({{make_song(1), make_song(2)},
                        {make_song(3), make_song(4, "/music/stored.mp3")},
                        {make_song(5)}});
  store_row_batches(
      current_scan_generation(), [&](bool) { return batches.take(); }, spent);
  EXPECT_EQ(given_back,
            (std::vector<std::vector<std::string>>{{"/music/song1.mp3", "/music/song2.mp3"},
                                                   {"/music/song3.mp3", "/music/stored.mp3"},
                                                   {"/music/song5.mp3"}}));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(paths_of(taken[0]), given_back[0]);
  EXPECT_EQ(stored_paths(), (std::vector<std::string>{"/music/stored.mp3", "/music/song1.mp3",
                                                      "/music/song2.mp3", "/music/song5.mp3"}));

  given_back.clear();
  const std::uint64_t generation = next_scan_generation();
  ReadyBatches dropped(numbered_batches(6, 3));
  store_row_batches(
      generation,
      [&](bool) {
        if (dropped.handed() == 3) next_scan_generation();
        return dropped.take();
      },
      spent);
  ASSERT_EQ(given_back.size(), 6u);
  for (std::size_t i = 0; i < given_back.size(); ++i) {
    EXPECT_EQ(given_back[i].size(), 3u);
    EXPECT_EQ(given_back[i].front(), "/music/song" + std::to_string(i * 3) + ".mp3");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 4);
}

TEST_F(SongRecordsTest, NewSongsOfAListingSkipStoredAndRepeatedPathsAndKeepTheRest) {
  const std::vector<Song> first{make_song(1, "/music/a.mp3")};
  insert_songs_batch(first);
  const std::vector<Song> listed{make_song(2, "/music/b.mp3"), make_song(3, "/music/a.mp3"),
                                 make_song(4, "/music/b.mp3"), make_song(5, "/music/c.mp3")};
  insert_new_songs(listed, current_scan_generation());
  EXPECT_EQ(stored_paths(),
            (std::vector<std::string>{"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}));
  EXPECT_EQ(get_song_by_hash(first[0].file_hash), first[0]);
  EXPECT_EQ(get_song_by_hash(listed[0].file_hash), listed[0]);

  const std::uint64_t stale = current_scan_generation();
  next_scan_generation();
  const std::vector<Song> late{make_song(6, "/music/d.mp3")};
  insert_new_songs(late, stale);
  EXPECT_EQ(stored_paths().size(), 3u);
}

TEST_F(SongRecordsTest, ASongWithoutATextPathIsSkippedAndTheRestStored) {
  const std::vector<Song> songs{make_song(1, "/music/a.mp3"), make_song(2, "/music/b\xff.mp3"),
                                make_song(3, "/music/c.mp3")};
  insert_songs(songs, current_scan_generation());
  EXPECT_EQ(stored_paths(), (std::vector<std::string>{"/music/a.mp3", "/music/c.mp3"}));
}

TEST_F(SongRecordsTest, UpdateRewritesEveryRowOfTheHashButKeepsTheirPaths) {
  Song a = make_song(1, "/music/a.mp3");
  Song b = make_song(1, "/music/b.mp3");  // same content, same hash
  const std::vector<Song> songs{a, b, make_song(2)};
  insert_songs_batch(songs);

  Song changed = a;
  changed.path = "/elsewhere.mp3";
  changed.title = "New title";
  changed.is_analyzed = true;
  update_song(a.file_hash, changed);
  update_song(std::string(32, 'e'), changed);  // no such hash: nothing happens

  EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE title = 'New title' AND is_analyzed = 1"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE title = 'Title 2'"), 1);
  EXPECT_EQ(stored_paths(),
            (std::vector<std::string>{"/music/a.mp3", "/music/b.mp3", "/music/song2.mp3"}));
}

// Rows of one hash are one content at two places: the same file in two folders, whose covers
// come from their folders, or one download listed by two server items. A change written by hash
// from one of them (its timed lyrics applied) reaches both, and each keeps its own path, the cover
// its place gives it and, as another server item, its own entry; every row's payload names the
// row's own path. Once one copy is gone, the other still names its own file.
TEST_F(SongRecordsTest, AChangeByHashKeepsEachRowsOwnPlace) {
  const auto at = [](const std::string& path, const std::string& cover, SongOrigin origin,
                     const std::string& title) {
    Song song = make_song(1, path);
    song.album_art_path = cover;
    song.origin = std::move(origin);
    song.title = title;
    return song;
  };
  const struct {
    const char* shape;
    Song first;
    Song second;
  } cases[] = {
      {"the same file in two folders",
       at("/music/A/x.mp3", "/music/A/cover.jpg", SongOrigin{}, "Title 1"),
       at("/music/B/y.mp3", "/music/B/cover.jpg", SongOrigin{}, "Title 1")},
      {"one download listed by two server items",
       at("/cache/sources/a.mp3", "/cache/a_cover.jpg",
          SongOrigin::Navidrome{"a", std::nullopt, std::nullopt}, "Album take"),
       at("/cache/sources/b.mp3", "/cache/b_cover.jpg",
          SongOrigin::Navidrome{"b", std::nullopt, std::nullopt}, "Compilation take")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    replace_all_songs(std::vector<Song>{c.first, c.second});
    Song lyrics_applied = c.second;
    lyrics_applied.is_analyzed = true;
    lyrics_applied.transcript_source = TranscriptSource::Lrc;
    lyrics_applied.key = "Am";
    update_song(c.second.file_hash, lyrics_applied);

    SqliteDb db = inspect();
    Statement rows = db.prepare("SELECT path, album_art_path, payload FROM songs ORDER BY id");
    std::vector<Song> stored;
    while (rows.step()) {
      stored.push_back(read_song_json(rows.column_text(2)));
      EXPECT_EQ(stored.back().path.native(), rows.column_text(0));
      EXPECT_EQ(stored.back().album_art_path->native(), rows.column_text(1));
    }
    ASSERT_EQ(stored.size(), 2u);
    Song first = c.first;
    first.is_analyzed = true;
    first.transcript_source = TranscriptSource::Lrc;
    first.key = "Am";
    EXPECT_EQ(write_song_json(stored[0]), write_song_json(first));
    EXPECT_EQ(write_song_json(stored[1]), write_song_json(lyrics_applied));

    const std::string kept = c.first.path.native();
    prune_missing_paths(std::span(&kept, 1));
    EXPECT_EQ(write_song_json(get_song_by_hash(c.first.file_hash).value()), write_song_json(first));
  }
}

TEST_F(SongRecordsTest, UpdateSongHashMovesTheSongAndItsQueueRow) {
  const Song old_song = make_song(1);
  insert_songs_batch(std::span(&old_song, 1));
  const std::string old_hash = old_song.file_hash;
  const std::string new_hash = make_song(9).file_hash;
  const std::string other_hash = make_song(8).file_hash;
  upsert_queue_entry(old_hash, "analyzing", 40, std::nullopt);

  Song moved = old_song;
  moved.file_hash = new_hash;
  moved.path = "/cache/sources/" + new_hash + ".flac";
  update_song_hash(old_hash, new_hash, moved);

  EXPECT_EQ(get_song_by_hash(old_hash), std::nullopt);
  EXPECT_EQ(get_song_by_hash(new_hash), moved);
  EXPECT_EQ(load_analysis_queue_rows(),
            (std::vector<AnalysisQueueRow>{{new_hash, "analyzing", 40, std::nullopt}}));

  // A row already under the new hash gives way; without a row to move, none remains.
  upsert_queue_entry(other_hash, "failed", std::nullopt, "old failure");
  Song again = moved;
  again.file_hash = other_hash;
  remove_queue_entry(new_hash);
  update_song_hash(new_hash, other_hash, again);
  EXPECT_TRUE(load_analysis_queue_rows().empty());

  // A path that another song holds stays its own: the moved song keeps its path.
  const Song holder = make_song(5, "/cache/sources/held.flac");
  const Song mover = make_song(6);
  insert_songs_batch(std::vector<Song>{holder, mover});
  Song onto = mover;
  onto.file_hash = make_song(7).file_hash;
  onto.path = holder.path;
  update_song_hash(mover.file_hash, onto.file_hash, onto);
  EXPECT_EQ(get_song_by_hash(onto.file_hash).value().path, mover.path);
  EXPECT_EQ(get_song_by_hash(holder.file_hash).value().path, holder.path);
}

TEST_F(SongRecordsTest, GetSongsByHashesYieldsEachSongOnce) {
  const std::vector<Song> songs{make_song(1), make_song(2), make_song(3)};
  insert_songs_batch(songs);
  const std::vector<std::string> none;
  EXPECT_TRUE(get_songs_by_hashes(none).empty());
  const std::vector<std::string> twice{songs[1].file_hash, songs[1].file_hash,
                                       std::string(32, 'a')};
  EXPECT_EQ(get_songs_by_hashes(twice), std::vector<Song>{songs[1]});
}

TEST_F(SongRecordsTest, LongHashListsAreSplitBelowTheParameterLimit) {
  std::vector<Song> songs;
  for (int i = 0; i < 1200; ++i) songs.push_back(make_song(i));
  insert_songs_batch(songs);
  std::vector<std::string> hashes;
  for (int i = 0; i < 40000; ++i) hashes.push_back(make_song(i).file_hash);
  EXPECT_EQ(get_songs_by_hashes(hashes).size(), 1200u);
  EXPECT_EQ(load_songs_by_hashes_or_empty(hashes).size(), 1200u);
}

TEST_F(SongRecordsTest, AnUndecodablePayloadFailsTheLookupButNotTheOrEmptyLoad) {
  const Song song = make_song(1);
  insert_songs_batch(std::span(&song, 1));
  inspect().exec("UPDATE songs SET payload = '{\"broken\": '");
  try {
    get_song_by_hash(song.file_hash);
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::Json);
  }
  const std::vector<std::string> hashes{song.file_hash};
  EXPECT_THROW(get_songs_by_hashes(hashes), CoreError);
  EXPECT_TRUE(load_songs_by_hashes_or_empty(hashes).empty());
}

TEST_F(SongRecordsTest, PruneKeepsOnlyTheExactlyListedPaths) {
  const std::vector<Song> songs{make_song(1, "/m/Keep.mp3"), make_song(2, "/m/case.mp3"),
                                make_song(3, "/m/gone.mp3")};
  insert_songs_batch(songs);
  EXPECT_EQ(load_song_paths(),
            (std::unordered_set<std::string>{"/m/Keep.mp3", "/m/case.mp3", "/m/gone.mp3"}));

  const std::vector<std::string> kept{"/m/Keep.mp3", "/m/CASE.mp3"};
  prune_missing_paths(kept);
  EXPECT_EQ(stored_paths(), std::vector<std::string>{"/m/Keep.mp3"});
  prune_missing_paths({});
  EXPECT_TRUE(stored_paths().empty());
}

// Songs at or below a place the walk could not look into stay; the queue rows of pruned songs
// go, unless another song still has the hash.
TEST_F(SongRecordsTest, PruneKeepsUnseenPlacesAndDropsTheQueueRowsOfGoneSongs) {
  const std::vector<Song> songs{make_song(1, "/m/sub/a.mp3"),     make_song(2, "/m/sub/deep/b.mp3"),
                                make_song(3, "/m/subway.mp3"),    make_song(4, "/m/c.mp3"),
                                make_song(4, "/m/copy_of_c.mp3"), make_song(5, "/m/file.mp3")};
  insert_songs_batch(songs);
  for (const Song& song : songs) {
    upsert_queue_entry(song.file_hash, "queued", std::nullopt, std::nullopt);
  }

  const std::vector<std::string> unseen{"/m/sub", "/m/file.mp3"};
  prune_missing_paths(std::vector<std::string>{"/m/copy_of_c.mp3"}, unseen);
  EXPECT_EQ(stored_paths(), (std::vector<std::string>{"/m/sub/a.mp3", "/m/sub/deep/b.mp3",
                                                      "/m/copy_of_c.mp3", "/m/file.mp3"}));
  std::vector<std::string> queued;
  for (const AnalysisQueueRow& row : load_analysis_queue_rows()) queued.push_back(row.file_hash);
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{songs[0].file_hash, songs[1].file_hash,
                                              songs[3].file_hash, songs[5].file_hash}));

  prune_missing_paths({});
  EXPECT_TRUE(stored_paths().empty());
  EXPECT_TRUE(load_analysis_queue_rows().empty());
}

TEST_F(SongRecordsTest, ReplaceAllSongsKeepsTheOldRowsWhenAnInsertFails) {
  const std::vector<Song> old_songs{make_song(1), make_song(2)};
  insert_songs_batch(old_songs);
  const std::vector<Song> clashing{make_song(3, "/x.mp3"), make_song(4, "/x.mp3")};
  EXPECT_THROW(replace_all_songs(clashing), CoreError);
  EXPECT_EQ(stored_paths().size(), 2u);

  upsert_queue_entry(old_songs[0].file_hash, "queued", std::nullopt, std::nullopt);
  replace_all_songs({});
  EXPECT_TRUE(stored_paths().empty());
  EXPECT_EQ(load_analysis_queue_rows().size(), 1u);
}

TEST(SongRecordsWithoutLibrary, FailWithTheInitMessage) {
  // The process-wide cell is never emptied once an earlier test of this binary filled it: the
  // calls run in a fresh process of this binary, which runs this test alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string message;
        try {
          get_song_by_hash(std::string(32, '0'));
        } catch (const CoreError& error) {
          message = error.what();
        }
        const bool empty = load_songs_by_hashes_or_empty(std::vector<std::string>{"x"}).empty();
        std::fprintf(stderr, "%s, empty=%d\n", message.c_str(), empty ? 1 : 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "init_library not called, empty=1");
}

}  // namespace
}  // namespace quill::core
