#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/records/playlists.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/remote_songs.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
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

// The write lock of another program, taken and let go by the test. Its transaction writes
// nothing of the songs, so that it may end either way.
class OtherProgram {
 public:
  explicit OtherProgram(const std::filesystem::path& file)
      : db_(SqliteDb::open(file.string(), /*create=*/false)) {}
  void take_write_lock() {
    db_.exec("BEGIN IMMEDIATE; INSERT INTO playlists (id, name) VALUES ('outside', 'Outside');");
  }
  void let_go() { db_.exec("DELETE FROM playlists WHERE id = 'outside'; COMMIT;"); }
  // Stores a song of its own at `path`, as a user's sqlite3 would; throws CoreError when the file
  // refuses it.
  void store_song_at(const std::string& path) {
    Statement insert = db_.prepare(
        "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
        "is_video, payload) VALUES (?, 'ffffffffffffffffffffffffffffffff', 'Outside', '', '', 1, "
        "0, 0, (SELECT payload FROM songs LIMIT 1))");
    insert.bind_text(1, path);
    insert.run();
  }

 private:
  SqliteDb db_;
};

std::vector<SongRow> rows_of(const std::vector<Song>& songs) {
  std::vector<SongRow> rows;
  std::string skipped;
  for (const Song& song : songs) rows.push_back(*storable_row(song, skipped));
  return rows;
}

// Stores `batches` in one long store, each batch in a transaction of its own; `at_end` runs once
// every batch is handed over, before the store makes its indexes.
void store_in_batches(std::vector<std::vector<Song>> batches, const std::function<void()>& at_end) {
  std::size_t handed = 0;
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    if (!wait) return {};
    if (handed == batches.size()) {
      at_end();
      return {};
    }
    return rows_of(batches[handed++]);
  });
}

// Another program holds the library from the end of a first store's rows on, for longer than the
// library's wait for it: the store tells that the indexes it left out could not be made, its
// rows stored. Meanwhile a second song of a stored path from another program is taken; the next
// write of songs' paths in the same run, whichever writer makes it, makes the indexes first,
// keeping the first song of each path. From then on another program's song at a stored path is
// refused, and the listing counts each path once.
TEST_F(OtherWriterTest, IndexesAFirstStoreCouldNotMakeAreMadeBeforeTheNextWrite) {
  const struct {
    const char* writer;
    std::function<void()> write;
    std::int64_t songs;  // after the write
    // Whether it makes every index the store left out, or the paths' only (a store's or a scan's
    // part).
    bool every_index;
  } cases[] = {
      {"a second store",
       [] {
         store_in_batches({{make_song(5), make_song(6)}}, [] {});
       },
       6, true},
      {"a scan's start", [] { make_missing_indexes(); }, 4, true},
      {"a media server's songs",
       [] { insert_songs(std::vector<Song>{make_song(5)}, current_scan_generation()); }, 5, false},
      {"a media server's new songs",
       [] { insert_new_songs(std::vector<Song>{make_song(5)}, current_scan_generation()); }, 5,
       false},
      {"the legacy import", [] { insert_songs_batch(std::vector<Song>{make_song(5)}); }, 5, false},
      {"a song's new hash",
       [] { update_song_hash(make_song(4).file_hash, make_song(40).file_hash, make_song(4)); }, 4,
       false},
      {"every song replaced",
       [] {
         replace_all_songs(std::vector<Song>{make_song(1), make_song(2), make_song(7)});
       },
       3, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    const std::filesystem::path file = dir_ / std::to_string(++run) / "songs.db";
    install_library_connection(open_library_db(file));
    // The library's wait for the lock, shortened from its seconds.
    library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 100); });
    OtherProgram other(file);
    try {
      store_in_batches({{make_song(1), make_song(2)}, {make_song(3), make_song(4)}},
                       [&] { other.take_write_lock(); });
      ADD_FAILURE() << "the store did not tell that its indexes were not made";
    } catch (const CoreError& error) {
      EXPECT_STREQ(error.what(), "could not index the library's songs: database is locked");
    }
    other.let_go();
    other.store_song_at("/music/song1.mp3");
    library_connection().with([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 5000); });

    EXPECT_NO_THROW(c.write());
    SqliteDb db = SqliteDb::open(file.string(), /*create=*/false);
    const auto count = [&](const std::string& sql) {
      Statement statement = db.prepare(sql);
      return statement.step() ? statement.column_int64(0) : -1;
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), c.songs);
    EXPECT_EQ(count("SELECT COUNT(*) FROM songs WHERE title = 'Outside'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                    "('idx_songs_title', 'idx_songs_album', 'idx_songs_duration', "
                    "'idx_songs_status_rank', 'idx_songs_file_hash', 'idx_songs_artist_title')"),
              c.every_index ? 6 : 0);
    EXPECT_THROW(other.store_song_at("/music/song2.mp3"), CoreError);
    const SongsStore page = load_song_listing({.take = 50});
    EXPECT_EQ(page.processed_count, static_cast<std::uint64_t>(c.songs));
    EXPECT_EQ(page.processed.size(), static_cast<std::size_t>(c.songs));
    EXPECT_EQ(load_song_listing({.filters = {.folder = "/music"}, .take = 50}).processed.size(),
              static_cast<std::size_t>(c.songs));
  }
}

// A library whose paths' index is missing (a first store could not make it), and into which
// another program stored second songs of stored paths that the user then worked on. Whichever
// writer of songs' paths comes next makes the index, and each path's rows become one that keeps
// the work of all: the analysed row, else one with a queue row; the playlist entries of the others
// move to it. Rows of one content, in either order, become one that carries what each made of
// it, with every column a copy of its payload.
TEST_F(OtherWriterTest, RowsOfOnePathBecomeOneThatKeepsTheUsersWork) {
  // An analysed song, as the user left it.
  const auto analysed = [](int n, const std::string& path, const char* language) {
    Song song = make_song(n, path);
    song.is_analyzed = true;
    song.language = language;
    song.transcript_source = TranscriptSource::Lrc;
    song.key = "Am";
    return song;
  };
  // The same content as found by another program's scan (its analysis read from the cache), and
  // as the user left it: played shifted, its language not detected.
  const auto found = [](int n, const std::string& path) {
    Song song = make_song(n, path);
    song.is_analyzed = true;
    song.transcript_source = TranscriptSource::Generated;
    song.language = "en";
    song.key = "C";
    return song;
  };
  const auto shifted = [&](int n, const std::string& path) {
    Song song = found(n, path);
    song.language.reset();
    song.override_key = "D";
    song.tempo = 0.9;
    song.key_offset = 2;
    return song;
  };
  const struct {
    const char* writer;
    std::function<void(const std::filesystem::path& file)> write;
  } cases[] = {
      {"a scan's start", [](const auto&) { make_missing_indexes(); }},
      {"a second store", [](const auto&) { store_in_batches({{make_song(20)}}, [] {}); }},
      {"a media server's songs",
       [](const auto&) {
         insert_songs(std::vector<Song>{make_song(20)}, current_scan_generation());
       }},
      {"a media server's new songs",
       [](const auto&) {
         insert_new_songs(std::vector<Song>{make_song(20)}, current_scan_generation());
       }},
      {"the legacy import",
       [](const auto&) { insert_songs_batch(std::vector<Song>{make_song(20)}); }},
      {"a song's new hash",
       [](const auto&) {
         update_song_hash(make_song(9).file_hash, make_song(20).file_hash,
                          make_song(20, "/music/song9.mp3"));
       }},
      {"the next start",
       [](const auto& file) { install_library_connection(open_library_db(file)); }},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    const std::filesystem::path file = dir_ / std::to_string(++run) / "songs.db";
    install_library_connection(open_library_db(file));
    library_connection().with([](SqliteDb& db) { in_transaction(db, [&] { defer_indexes(db); }); });
    SqliteDb other = SqliteDb::open(file.string(), /*create=*/false);
    // The rows in the order stored (ids 1 to 13): each path's first row is the scan's.
    for (const Song& song :
         {make_song(1, "/music/a.mp3"), analysed(2, "/music/b.mp3", "en"),
          make_song(5, "/music/c.mp3"), make_song(6, "/music/d.mp3"), make_song(9),
          analysed(3, "/music/a.mp3", "de"), make_song(4, "/music/b.mp3"),
          analysed(5, "/music/c.mp3", "fr"), make_song(7, "/music/d.mp3"),
          found(10, "/music/e.mp3"), shifted(11, "/music/f.mp3"), shifted(10, "/music/e.mp3"),
          found(11, "/music/f.mp3")}) {
      const SongRow row = song_to_row(song);
      Statement insert = other.prepare(
          "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
          "language, is_video, payload) VALUES (?, ?, ?, '', '', 1, ?, ?, 0, ?)");
      insert.bind_text(1, row.path);
      insert.bind_text(2, row.file_hash);
      insert.bind_text(3, row.title);
      insert.bind_bool(4, row.is_analyzed);
      insert.bind_optional_text(5, row.language);
      insert.bind_text(6, row.payload);
      insert.run();
    }
    // The user's playlist holds the second songs of a.mp3 and b.mp3 and the first of a.mp3; a
    // queue row waits for the second song of d.mp3, and one failed for that of b.mp3.
    other.exec(
        "INSERT INTO playlists (id, name) VALUES ('party', 'Party');"
        "INSERT INTO playlist_songs (playlist_id, song_id, position) VALUES ('party', 6, 0), "
        "('party', 7, 1), ('party', 1, 2);"
        "INSERT INTO analysis_queue (file_hash, status) VALUES "
        "('00000000000000000000000000000007', "
        "'queued'), ('00000000000000000000000000000004', 'failed');");

    c.write(file);
    const auto texts = [&](const std::string& sql) {
      std::vector<std::string> out;
      Statement statement = other.prepare(sql);
      while (statement.step()) out.push_back(statement.column_text(0));
      return out;
    };
    EXPECT_EQ(
        texts("SELECT path || ' ' || title || ' ' || is_analyzed || ' ' || "
              "coalesce(language, '-') FROM songs WHERE path < '/music/song' ORDER BY path"),
        (std::vector<std::string>{"/music/a.mp3 Title 3 1 de", "/music/b.mp3 Title 2 1 en",
                                  "/music/c.mp3 Title 5 1 fr", "/music/d.mp3 Title 7 0 -",
                                  "/music/e.mp3 Title 10 1 en", "/music/f.mp3 Title 11 1 en"}));
    EXPECT_EQ(get_song_by_hash(make_song(3).file_hash).value().key, "Am");
    for (const Song& both : {shifted(10, "/music/e.mp3"), shifted(11, "/music/f.mp3")}) {
      Song expected = both;
      expected.language = "en";
      EXPECT_EQ(write_song_json(get_song_by_hash(both.file_hash).value()),
                write_song_json(expected));
    }
    // Each kept row's columns, as stored and as its payload gives them.
    const auto columns = [](const SongRow& row) {
      return row.path + " | " + row.file_hash + " | " + row.title + " | " + row.artist + " | " +
             row.album + " | " + std::to_string(row.duration_secs) + " | " +
             row.album_art_path.value_or("-") + " | " + std::to_string(row.is_analyzed) + " | " +
             row.language.value_or("-") + " | " + row.transcript_source.value_or("-") + " | " +
             std::to_string(row.is_video);
    };
    Statement rows = other.prepare(
        "SELECT path, file_hash, title, artist, album, duration_secs, album_art_path, is_analyzed, "
        "language, transcript_source, is_video, payload FROM songs WHERE path < '/music/song'");
    while (rows.step()) {
      SongRow stored;
      stored.path = rows.column_text(0);
      stored.file_hash = rows.column_text(1);
      stored.title = rows.column_text(2);
      stored.artist = rows.column_text(3);
      stored.album = rows.column_text(4);
      stored.duration_secs = rows.column_double(5);
      stored.album_art_path = rows.column_optional_text(6);
      stored.is_analyzed = rows.column_int64(7) != 0;
      stored.language = rows.column_optional_text(8);
      stored.transcript_source = rows.column_optional_text(9);
      stored.is_video = rows.column_int64(10) != 0;
      EXPECT_EQ(columns(stored), columns(song_to_row(read_song_json(rows.column_text(11)))));
    }
    EXPECT_EQ(texts("SELECT songs.title FROM playlist_songs JOIN songs ON songs.id = song_id "
                    "ORDER BY position"),
              (std::vector<std::string>{"Title 3", "Title 2"}));
    // The queue row of a song that went goes with it; the kept one's stays.
    EXPECT_EQ(texts("SELECT status FROM analysis_queue"), (std::vector<std::string>{"queued"}));
    EXPECT_THROW(OtherProgram(file).store_song_at("/music/a.mp3"), CoreError);
  }
}

}  // namespace
}  // namespace quill::core
