/*
 * Checks how a library database file is opened, migrated, repaired or refused, how its generation
 * follows changes, and how a connection cell hands out the one connection it holds. Most tests put
 * a file into a starting state in a fresh temporary folder, run open_library_db on it, and then
 * judge the result. The small readers at the top look at the file through plain connections of
 * their own, so that looking never migrates anything. Cell tests make their own cells, while the
 * cascade tests at the end go through the library's free functions and the connection those share.
 */
#include "library_db/store/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_signals.hpp"

namespace quill::core {
namespace {

using test::TempDir;

int user_version(const std::filesystem::path& file) {
  SqliteDb db = SqliteDb::open(file.string(), false);
  Statement statement = db.prepare("PRAGMA user_version");
  statement.step();
  return static_cast<int>(statement.column_int64(0));
}

// COUNT(*) gives a row even when nothing matches, so an absent table reads as 0 and the answer is
// false. SQLite keeps table names unique, which makes 1 the highest count possible.
bool has_table(const std::filesystem::path& file, const std::string& name) {
  SqliteDb db = SqliteDb::open(file.string(), false);
  Statement statement =
      db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
  statement.bind_text(1, name);
  statement.step();
  return statement.column_int64(0) == 1;
}

// Returns the first column of the first row, or -1 when the query yields no row. A COUNT query has
// a row even over an empty table, so there 0 means empty.
std::int64_t scalar(const std::filesystem::path& file, const std::string& sql) {
  SqliteDb db = SqliteDb::open(file.string(), false);
  Statement statement = db.prepare(sql);
  return statement.step() ? statement.column_int64(0) : -1;
}

// Builds the starting state of a file with plain SQL on a connection of its own.
void seed(const std::filesystem::path& file, const char* sql) {
  // With no SQL even the parent folders stay missing, which leaves it to open_library_db to create
  // them.
  if (sql == nullptr) return;
  // SQLite creates a missing file but not a missing folder, so the folders must come first.
  std::filesystem::create_directories(file.parent_path());
  SqliteDb db = SqliteDb::open(file.string(), true);
  db.exec(sql);
}

constexpr const char* kVersion1 =
    "CREATE TABLE library_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "folder TEXT NOT NULL DEFAULT '', scan_count INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO library_meta VALUES (1, 'Old label', 7);"
    "CREATE TABLE songs (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, file_hash TEXT NOT "
    "NULL, title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, duration_secs REAL "
    "NOT NULL, album_art_path TEXT, is_analyzed INTEGER NOT NULL, language TEXT, "
    "transcript_source TEXT, is_video INTEGER NOT NULL, payload TEXT NOT NULL);"
    "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
    "is_video, payload) VALUES ('/a.mp3', 'h', 't', 'a', 'b', 1.0, 0, 0, '{}');"
    "CREATE TABLE analysis_queue (file_hash TEXT PRIMARY KEY, status TEXT NOT NULL CHECK "
    "(status IN ('queued', 'analyzing', 'failed')), analyzing_pct INTEGER, failed_message TEXT);"
    "INSERT INTO analysis_queue VALUES ('h', 'failed', NULL, 'boom');"
    "PRAGMA user_version = 1;";

// One starting file and what must be true of it after the open. The expectations also hold for
// refused files, where they describe the seeded state that the failed open has to leave behind.
struct MigrationCase {
  const char* name;
  const char* seed_sql;  // null: no file at all
  // False means open_library_db must throw CoreError; the same flag also decides whether
  // remote_listings is expected.
  bool opens;
  int version_after;
  std::int64_t songs_after;  // -1: table absent
  bool playlists_after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes, so it has to stay in the namespace of MigrationCase.
void PrintTo(const MigrationCase& c, std::ostream* os) {
  *os << c.name;
}

class MigrationTest : public ::testing::TestWithParam<MigrationCase> {};

// Seeds the file, opens it in an inner scope, and inspects it only after that connection has
// closed, so the checks see what was really stored and not the state of one connection.
TEST_P(MigrationTest, BringsTheFileToTheExpectedState) {
  const MigrationCase& c = GetParam();
  TempDir dir;
  const auto file = dir / "nested" / "deeper" / "songs.db";
  seed(file, c.seed_sql);

  if (c.opens) {
    SqliteDb db = open_library_db(file);
    // The connection settings hold whether or not a migration ran.
    Statement mode = db.prepare("PRAGMA journal_mode");
    mode.step();
    EXPECT_EQ(mode.column_text(0), "wal");
    // Unlike WAL mode, which is recorded in the file, foreign key enforcement belongs to a
    // connection and is lost on close. It must therefore be read on the very connection that
    // open_library_db returned.
    Statement keys = db.prepare("PRAGMA foreign_keys");
    keys.step();
    EXPECT_EQ(keys.column_int64(0), 1);
  } else {
    EXPECT_THROW(open_library_db(file), CoreError);
  }

  EXPECT_EQ(user_version(file), c.version_after);
  // A count over a missing table would fail to prepare, so -1 switches to asking whether the table
  // is absent.
  if (c.songs_after >= 0) {
    EXPECT_EQ(scalar(file, "SELECT COUNT(*) FROM songs"), c.songs_after);
  } else {
    EXPECT_FALSE(has_table(file, "songs"));
  }
  EXPECT_EQ(has_table(file, "playlists"), c.playlists_after);
  // Every file that opens gets the media servers' stored listings, outside the versions.
  EXPECT_EQ(has_table(file, "remote_listings"), c.opens);
}

// The stored version alone decides which migrations run. A new file goes from 0 through 1 to 2 and
// gets playlists; the seeded version 2 file counts as finished, so it stays without playlists. The
// lambda turns each name into part of the test's name, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, MigrationTest,
    ::testing::Values(
        MigrationCase{"NewFileInMissingFolder", nullptr, true, 2, 0, true},
        MigrationCase{"Version1KeepsItsRows", kVersion1, true, 2, 1, true},
        MigrationCase{"Version2RunsNothing", "CREATE TABLE songs (x);PRAGMA user_version = 2;",
                      true, 2, 0, false},
        // A newer release's file, or a version no release writes: refused, not migrated.
        MigrationCase{"HigherVersionIsRefused", "PRAGMA user_version = 5;", false, 5, -1, false},
        MigrationCase{"NegativeVersionIsRefused", "PRAGMA user_version = -1;", false, -1, -1,
                      false},
        // An older release stopped halfway through migration 1: the open fails on the first
        // table and nothing else is created.
        MigrationCase{"HalfMigration1FailsAndStaysAt0",
                      "CREATE TABLE library_meta (id INTEGER PRIMARY KEY);", false, 0, -1, false},
        // Migration 1 fails on its last statement: its earlier tables are rolled back too.
        MigrationCase{"FailingMigration1LeavesNothing", "CREATE TABLE analysis_queue (x);", false,
                      0, -1, false},
        // Migration 2 fails on its third statement: version 1 and its data stay, and the table
        // that migration 2 had created is gone again.
        MigrationCase{"FailingMigration2StaysAt1",
                      "CREATE TABLE library_meta (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE songs (id INTEGER PRIMARY KEY, path TEXT);"
                      "INSERT INTO songs (path) VALUES ('/kept.mp3');"
                      "CREATE TABLE playlist_songs (playlist_id TEXT);"
                      "PRAGMA user_version = 1;",
                      false, 1, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens the file three ways in turn: the library makes it, a plain connection strips it, and the
// library opens it again. Each connection closes before the next step.
TEST(OpenLibraryDb, AddsTheListingIndexesThatAFileLacks) {
  TempDir dir;
  const auto file = dir / "songs.db";
  const std::string count_indexes =
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
      "('idx_songs_is_analyzed', 'idx_songs_is_video', 'idx_songs_title', 'idx_songs_file_hash', "
      "'idx_songs_artist_title')";
  { SqliteDb db = open_library_db(file); }
  EXPECT_EQ(scalar(file, count_indexes), 5);
  {
    // A file written by a version that did not make them, or left by a first scan's store that
    // a kill ended before it made the indexes it defers.
    SqliteDb db = SqliteDb::open(file.string(), false);
    // Drops four of the five, leaving idx_songs_is_analyzed, so the count of 5 further down needs
    // all four to be made again.
    db.exec(
        "DROP INDEX idx_songs_is_video; DROP INDEX idx_songs_title; DROP INDEX "
        "idx_songs_file_hash; DROP INDEX idx_songs_artist_title;");
  }
  { SqliteDb db = open_library_db(file); }
  EXPECT_EQ(scalar(file, count_indexes), 5);
  // The version was 2 before the second open as well, so the indexes came back without any
  // migration to run.
  EXPECT_EQ(user_version(file), 2);
}

// The generation moves on with every change of what the library menu counts, made by any
// connection, and stays with changes the menu does not show.
TEST(LibraryGeneration, MovesOnExactlyWithTheChangesTheMenuCounts) {
  TempDir dir;
  const auto file = dir / "songs.db";
  SqliteDb db = open_library_db(file);
  // The queue row 'f' matches no song's hash and starts as failed; a later case turns it into a
  // queued one.
  db.exec(
      "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
      "is_video, payload) VALUES ('/m/a.mp3', 'h', 't', 'a', 'b', 1.0, 0, 0, '{}');"
      "INSERT INTO analysis_queue (file_hash, status) VALUES ('f', 'failed');"
      "INSERT INTO playlists (id, name) VALUES ('p', 'Mix');");
  // A statement, and whether the generation must differ after it.
  struct Case {
    const char* sql;
    bool moves;
  };
  // The order matters, since each statement works on what the earlier ones left. The song's hash
  // becomes 'g' before a queue row 'g' is added, and 'f' turns from failed to queued just before
  // the queue is emptied, so that the DELETE removes a queued row and not merely failed ones.
  // Assigning a column its own value, as in artist = artist, must not count as a change.
  const Case cases[] = {
      {"UPDATE songs SET duration_secs = 2.0, album_art_path = 'a.jpg', payload = '{}'", false},
      {"UPDATE songs SET title = 'u'", true},
      {"UPDATE songs SET artist = artist, album = album, path = path", false},
      {"UPDATE songs SET artist = 'other'", true},
      {"UPDATE songs SET album = 'other'", true},
      {"UPDATE songs SET path = '/m/b/a.mp3'", true},
      {"UPDATE songs SET is_analyzed = 1", true},
      {"UPDATE songs SET transcript_source = 'usdx'", true},
      {"UPDATE songs SET is_video = 1", true},
      {"UPDATE songs SET file_hash = 'g'", true},
      {"INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
       "is_video, payload) VALUES ('/m/c.mp3', 'c', 't', 'a', 'b', 1.0, 0, 0, '{}')",
       true},
      {"DELETE FROM songs WHERE path = '/m/c.mp3'", true},
      {"INSERT INTO analysis_queue (file_hash, status) VALUES ('x', 'failed')", false},
      {"UPDATE analysis_queue SET failed_message = 'again' WHERE file_hash = 'x'", false},
      {"DELETE FROM analysis_queue WHERE file_hash = 'x'", false},
      {"INSERT INTO analysis_queue (file_hash, status) VALUES ('g', 'queued')", true},
      {"UPDATE analysis_queue SET analyzing_pct = 5 WHERE file_hash = 'g'", false},
      {"UPDATE analysis_queue SET status = 'analyzing' WHERE file_hash = 'g'", true},
      {"UPDATE analysis_queue SET status = 'failed' WHERE file_hash = 'g'", true},
      {"UPDATE analysis_queue SET status = 'queued' WHERE file_hash = 'f'", true},
      {"DELETE FROM analysis_queue", true},
      {"UPDATE library_meta SET scan_count = scan_count + 1", false},
      {"UPDATE library_meta SET folder = '/m'", true},
      {"UPDATE playlists SET name = 'Other'", true},
      {"INSERT INTO playlist_songs (playlist_id, song_id, position) SELECT 'p', id, 0 FROM songs",
       true},
      {"UPDATE playlist_songs SET position = 3", false},
      {"DELETE FROM playlists", true},
  };
  // The first pass writes through the connection that is asked for the generation, the second
  // through another one. The reading always comes from db, so the second pass shows that foreign
  // writes are noticed too.
  for (const bool other_connection : {false, true}) {
    SqliteDb other = SqliteDb::open(file.string(), false);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (other_connection ? " (another connection)" : ""));
      // Read anew before each statement, so a case is judged by its own change and not by those
      // before it.
      const std::optional<std::int64_t> before = library_generation(db);
      ASSERT_TRUE(before);
      (other_connection ? other : db).exec(c.sql);
      EXPECT_EQ(library_generation(db) != before, c.moves);
    }
    // Restores the starting rows for the second pass. The last case has already emptied playlists,
    // so 'p' can be inserted again, and folder returns to '' so that setting it to '/m' is a real
    // change once more.
    db.exec(
        "DELETE FROM songs; DELETE FROM analysis_queue;"
        "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
        "is_video, payload) VALUES ('/m/a.mp3', 'h', 't', 'a', 'b', 1.0, 0, 0, '{}');"
        "INSERT INTO analysis_queue (file_hash, status) VALUES ('f', 'failed');"
        "INSERT INTO playlists (id, name) VALUES ('p', 'Mix'); UPDATE library_meta SET folder = "
        "''");
  }
}

TEST(OpenLibraryDb, NewFileHoldsTheMetaRowAndTheFullSchema) {
  TempDir dir;
  const auto file = dir / "songs.db";
  { SqliteDb db = open_library_db(file); }
  EXPECT_EQ(scalar(file,
                   "SELECT COUNT(*) FROM library_meta WHERE id = 1 AND folder = '' AND "
                   "scan_count = 0"),
            1);
  // Tables and indexes share one set of names in SQLite, so six matches mean that every listed
  // name exists.
  EXPECT_EQ(scalar(file,
                   "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('songs_fts', "
                   "'idx_songs_file_hash', 'idx_songs_artist_title', 'idx_songs_album', "
                   "'idx_playlist_songs_order', 'idx_playlist_songs_song')"),
            6);
}

TEST(OpenLibraryDb, ReportsPathsAndFilesItCannotUse) {
  TempDir dir;
  try {
    // The byte 0xff never occurs in valid UTF-8. The space after it also ends the hex escape,
    // which would otherwise swallow any following hex digits.
    open_library_db(dir / std::string("bad\xff name") / "songs.db");
    // FAIL records the failure and returns from the test; it throws nothing, so the catch below
    // cannot hide it.
    FAIL();
  } catch (const CoreError& error) {
    // The folder is made first; a name that is not text fails after that.
    EXPECT_STREQ(error.what(), "library db path cannot be represented as UTF-8");
  }

  // SQLite's texts do not say which file they mean; the errors do.
  const auto not_a_db = dir / "songs.db";
  { std::ofstream(not_a_db) << "this is not a database, only some text that is long enough"; }
  try {
    open_library_db(not_a_db);
    FAIL();
  } catch (const CoreError& error) {
    // The words in brackets are SQLite's own text; the path in front is what the library adds.
    EXPECT_STREQ(
        error.what(),
        ("library database " + not_a_db.string() + " is damaged (file is not a database)").c_str());
  }
  // A folder under the name is no database either: damaged, and set aside at start.
  const auto folder = dir / "folder.db";
  std::filesystem::create_directory(folder);
  try {
    open_library_db(folder);
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(
        error.what(),
        ("library database " + folder.string() + " is damaged (not a regular file)").c_str());
  }
}

TEST(SearchNormalizeSql, IsRegisteredOnEveryLibraryConnection) {
  TempDir dir;
  SqliteDb db = open_library_db(dir / "songs.db");
  // Both the capital and the accent must go: 'Beyoncé' becomes 'beyonce'.
  Statement statement = db.prepare("SELECT search_normalize('Beyoncé')");
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.column_text(0), "beyonce");

  // Preparing succeeds because the function exists; it runs, and rejects NULL, only when the row
  // is computed in step.
  Statement null_arg = db.prepare("SELECT search_normalize(NULL)");
  EXPECT_THROW(null_arg.step(), CoreError);
}

// The cell's rules, on cells of the test's own so that the process-wide one is not consumed.
TEST(LibraryConnectionCell, FailsBeforeInitAndRefusesASecondInit) {
  TempDir dir;
  LibraryConnectionCell cell;
  try {
    cell.with([](SqliteDb&) { return 0; });
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "init_library not called");
  }

  cell.init(open_library_db(dir / "first.db"));
  try {
    // The second file is opened before init can refuse it, but the cell must go on holding
    // first.db, as the file name read below confirms.
    cell.init(open_library_db(dir / "second.db"));
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "library db already initialized");
  }
  // The name SQLite returns belongs to the connection, so it is copied into a string while the
  // cell still lends that connection out.
  const std::string file =
      cell.with([](SqliteDb& db) { return std::string(sqlite3_db_filename(db.handle(), "main")); });
  EXPECT_EQ(std::filesystem::path(file).filename(), "first.db");
}

// A CoreError is an ordinary outcome and leaves the cell usable, as the call returning 1 shows.
// Any other exception, here a logic_error, reaches the caller unchanged but shuts the cell for
// good.
TEST(LibraryConnectionCell, PoisonsOnAnUnexpectedFaultButNotOnErrors) {
  TempDir dir;
  LibraryConnectionCell cell;
  cell.init(open_library_db(dir / "songs.db"));

  EXPECT_THROW(cell.with([](SqliteDb& db) { db.exec("SELECT * FROM no_such_table"); }), CoreError);
  EXPECT_EQ(cell.with([](SqliteDb&) { return 1; }), 1);

  EXPECT_THROW(cell.with([](SqliteDb&) -> int { throw std::logic_error("bug"); }),
               std::logic_error);
  // Two attempts, because reporting the poisoned state must not clear it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      cell.with([](SqliteDb&) { return 1; });
      FAIL();
    } catch (const CoreError& error) {
      EXPECT_STREQ(error.what(), "library db connection lock poisoned");
    }
  }
  try {
    // Offering a new connection does not revive a poisoned cell either.
    cell.install(open_library_db(dir / "other.db"));
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "library db connection lock poisoned");
  }
}

TEST(LibraryConnectionCell, InstallWaitsForTheRunningOperationThenSwitches) {
  TempDir dir;
  LibraryConnectionCell cell;
  cell.install(open_library_db(dir / "old.db"));  // fills the empty cell

  auto file_of = [](SqliteDb& db) {
    return std::filesystem::path(sqlite3_db_filename(db.handle(), "main")).filename().string();
  };
  SqliteDb fresh = open_library_db(dir / "new.db");
  // Atomic because the installer thread writes it while the test's thread reads it.
  std::atomic<bool> installed{false};
  std::string seen_by_running;
  // Declared outside the operation because it can be joined only after that has ended: install
  // waits for the operation, so a join inside it would deadlock.
  std::thread installer;
  cell.with([&](SqliteDb& db) {
    // Carries the installer's thread id out, so the operation can wait until that very thread is
    // blocked and not rely on a sleep.
    std::promise<pid_t> installer_id;
    installer = std::thread([&] {
      installer_id.set_value(test::current_thread_id());
      cell.install(std::move(fresh));
      installed = true;
    });
    // Held back by this running operation: it waits for the lock.
    EXPECT_TRUE(test::wait_until_blocked(installer_id.get_future().get()));
    EXPECT_FALSE(installed);
    // Read after the install was requested, so it shows that a running operation keeps the
    // connection it began with.
    seen_by_running = file_of(db);
  });
  installer.join();

  EXPECT_EQ(seen_by_running, "old.db");
  EXPECT_EQ(cell.with(file_of), "new.db");
}

class CascadeTest : public test::LibraryTest {};

TEST_F(CascadeTest, DeletingASongDropsItsPlaylistRowsButKeepsItsQueueRow) {
  const Song song = test::make_song(1);
  insert_songs_batch(std::span(&song, 1));
  upsert_queue_entry(song.file_hash, "queued", std::nullopt, std::nullopt);
  with_library_connection([](SqliteDb& db) {
    db.exec(
        "INSERT INTO playlists VALUES ('p', 'List');"
        "INSERT INTO playlist_songs SELECT 'p', id, 0 FROM songs;");
  });
  // Without a row here, the zero expected after the delete would prove nothing.
  ASSERT_EQ(count("SELECT COUNT(*) FROM playlist_songs"), 1);

  // The schema ties no queue row to a song: the library's own deletes drop those rows.
  with_library_connection([](SqliteDb& db) { db.exec("DELETE FROM songs"); });

  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 0);
  // SQLite carries out foreign key actions only where foreign_keys is on, so this also depends on
  // the setting made at open.
  EXPECT_EQ(count("SELECT COUNT(*) FROM playlist_songs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_queue"), 1);
}

TEST_F(CascadeTest, AFailingStatementRollsBackTheWholeTransaction) {
  const Song song = test::make_song(1);
  insert_songs_batch(std::span(&song, 1));
  EXPECT_THROW(with_library_connection([](SqliteDb& db) {
                 in_transaction(db, [&] {
                   db.exec("DELETE FROM songs");
                   // 'bogus' is not among the allowed statuses, so this statement fails after the
                   // DELETE has already succeeded. The exception has to leave in_transaction,
                   // which undoes the DELETE on the way; the song counted below is the proof.
                   db.exec("INSERT INTO analysis_queue VALUES ('x', 'bogus', NULL, NULL)");
                 });
               }),
               CoreError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 1);
  // The connection is usable again: no transaction was left open.
  EXPECT_NO_THROW(clear_analysis_queue());
}

}  // namespace
}  // namespace quill::core
