// Library files that cannot be used as they are: damaged, of an unknown schema version, or
// locked by another connection for a while.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "library_db/store/connection.hpp"
#include "support/recorded_log.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::int64_t song_count(SqliteDb& db) {
  Statement statement = db.prepare("SELECT COUNT(*) FROM songs");
  return statement.step() ? statement.column_int64(0) : -1;
}

// A library of 2000 songs (about 300 pages), closed, its write-ahead log folded in.
void make_library(const fs::path& file) {
  SqliteDb db = open_library_db(file);
  db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO songs (path, file_hash, title, artist, album, duration_secs, is_analyzed, "
      "is_video, payload) SELECT '/music/' || i || '.mp3', printf('%032x', i), 'Title ' || i, "
      "'Artist', 'Album', 180.0, 0, 0, hex(randomblob(200)) FROM n");
}

// The damage that trials left in real files.
struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
};

const Damage kDamages[] = {
    {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() * 2 / 5); }},
    {"garbage in the middle pages",
     [](std::string& bytes) {
       std::uint32_t state = 12345;
       for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8 * 4096; ++i) {
         state = state * 1103515245u + 12345u;
         bytes[i] = static_cast<char>(state >> 24);
       }
     }},
    {"not a database",
     [](std::string& bytes) { bytes = "these are someone's notes, saved under the wrong name"; }},
};

std::vector<fs::path> kept_files(const fs::path& dir) {
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("songs.db.unreadable-")) {
      kept.push_back(entry.path());
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST(DamagedLibraryFile, IsRefusedNamingTheFileAndLeftAsItIs) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const fs::path file = dir / "songs.db";
    make_library(file);
    std::string bytes = bytes_of(file);
    damage.apply(bytes);
    write_bytes(file, bytes);

    try {
      open_library_db(file);
      ADD_FAILURE() << "a damaged file was opened";
    } catch (const CoreError& error) {
      EXPECT_TRUE(std::string(error.what())
                      .starts_with("library database " + file.string() + " is damaged ("))
          << error.what();
    }
    EXPECT_EQ(bytes_of(file), bytes);
  }
}

TEST(DamagedLibraryFile, IsKeptAsideAtStartAndAFreshLibraryBegins) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const fs::path file = dir / "songs.db";
    make_library(file);
    std::string bytes = bytes_of(file);
    damage.apply(bytes);
    write_bytes(file, bytes);
    // A log left by the run that crashed belongs with the damaged file, not the fresh one.
    write_bytes(dir / "songs.db-wal", "the log of the damaged file");

    const test::RecordedLog log;
    SqliteDb db = open_library_db_or_start_fresh(file);

    EXPECT_EQ(song_count(db), 0);
    db.exec("INSERT INTO playlists VALUES ('p', 'Works again')");
    // The file, its log and (when SQLite made one while checking) its shared-memory index.
    const std::vector<fs::path> kept = kept_files(dir.path());
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(bytes_of(kept[0]), bytes);
    EXPECT_EQ(bytes_of(kept[0].string() + "-wal"), "the log of the damaged file");
    for (const fs::path& companion : kept) {
      EXPECT_TRUE(companion == kept[0] || companion == kept[0].string() + "-wal" ||
                  companion == kept[0].string() + "-shm")
          << companion;
    }
    const std::vector<std::string> warnings = log.at(LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_TRUE(warnings[0].starts_with("[library] " + file.string() + " is damaged ("))
        << warnings[0];
    EXPECT_NE(warnings[0].find("kept as " + kept[0].filename().string()), std::string::npos)
        << warnings[0];
  }
}

// Something other than a file under the name (a folder, a FIFO) stops no start either: it is
// set aside like a damaged file and a fresh library begins.
TEST(DamagedLibraryFile, SomethingOtherThanAFileIsKeptAsideToo) {
  for (const std::string kind : {"folder", "fifo"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const fs::path file = dir / "songs.db";
    if (kind == "folder") {
      fs::create_directory(file);
      write_bytes(file / "inside.txt", "kept with its folder");
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    const test::RecordedLog log;
    SqliteDb db = open_library_db_or_start_fresh(file);
    EXPECT_EQ(song_count(db), 0);
    const std::vector<fs::path> kept = kept_files(dir.path());
    ASSERT_EQ(kept.size(), 1u);
    if (kind == "folder") {
      EXPECT_EQ(bytes_of(kept[0] / "inside.txt"), "kept with its folder");
    }
    const std::vector<std::string> warnings = log.at(LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_TRUE(
        warnings[0].starts_with("[library] " + file.string() + " is damaged (not a regular file)"))
        << warnings[0];
  }
}

TEST(DamagedLibraryFile, ASoundFileIsOpenedAsItIs) {
  TempDir dir;
  const fs::path file = dir / "songs.db";
  make_library(file);
  const test::RecordedLog log;
  SqliteDb db = open_library_db_or_start_fresh(file);
  EXPECT_EQ(song_count(db), 2000);
  EXPECT_TRUE(kept_files(dir.path()).empty());
  EXPECT_EQ(log.text(), "");
}

// Garbage over eight pages in the middle of the file, which keeps its size and its
// modification time: damage that only a check of every page finds.
void damage_in_place(const fs::path& file) {
  const auto modified = fs::last_write_time(file);
  {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
    std::string garbage(8 * 4096, '\0');
    std::uint32_t state = 54321;
    for (char& c : garbage) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  fs::last_write_time(file, modified);
}

// The start checks every page of the file only when the last run did not end cleanly: it
// wrote nothing after noting its end, and SQLite found nothing damaged while it ran.
TEST(LibraryCheckAtStart, FollowsAnUncleanEndOfTheLastRun) {
  struct Case {
    const char* name;
    bool noted;             // the run noted its clean end
    bool write_after_note;  // and wrote to the library after that
    bool damage_seen;       // SQLite called the file damaged during the run
    bool checked;           // the next start checks the file (and so sets the damage aside)
  };
  const Case cases[] = {
      {"clean end", true, false, false, false},
      {"unclean end", false, false, false, true},
      {"written after its end was noted", true, true, false, true},
      {"damage found during the run", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "songs.db";
    make_library(file);
    {
      LibraryConnectionCell cell;
      cell.init(open_library_db_or_start_fresh(file));
      cell.with(
          [](SqliteDb& db) { db.exec("UPDATE songs SET title = 'x' || title WHERE id <= 10"); });
      if (c.damage_seen) {
        damage_in_place(file);
        SqliteDb reader = SqliteDb::open(file.string(), false);
        EXPECT_THROW(reader.exec("SELECT sum(length(payload)) FROM songs"), CoreError);
      }
      if (c.noted) cell.note_clean_shutdown();
      if (c.write_after_note) {
        cell.with([](SqliteDb& db) { db.exec("UPDATE songs SET album = 'y' WHERE id = 7"); });
      }
    }
    damage_in_place(file);

    SqliteDb db = open_library_db_or_start_fresh(file);
    EXPECT_EQ(kept_files(dir.path()).empty(), !c.checked);
    if (c.checked) {
      EXPECT_EQ(song_count(db), 0);
    }
  }
}

// A start that needs the whole-file check reads the library beside it: every write waits for the
// check, and damage the check finds is kept aside as at the open, with nothing written into it,
// and a fresh library takes the connection's place.
TEST(LibraryCheckBesideStart, DamageItFindsIsKeptAsideAndAFreshLibraryTakesItsPlace) {
  TempDir dir;
  const fs::path file = dir / "songs.db";
  make_library(file);  // no clean end noted
  damage_in_place(file);
  const std::string damaged = bytes_of(file);
  const test::RecordedLog log;
  {
    LibraryConnectionCell cell;
    cell.open_checking_beside(file);
    // A write asked meanwhile fails, or reaches the fresh library once it is there.
    try {
      cell.with([](SqliteDb& db) { db.exec("INSERT INTO playlists VALUES ('p', 'Meanwhile')"); });
    } catch (const CoreError&) {
    }
    EXPECT_FALSE(cell.wait_for_file_check());
    EXPECT_EQ(cell.with(song_count), 0);
    cell.with([](SqliteDb& db) { db.exec("INSERT INTO playlists VALUES ('q', 'Works again')"); });
    cell.note_clean_shutdown();
  }
  const std::vector<fs::path> kept = kept_files(dir.path());
  ASSERT_GE(kept.size(), 1u);
  EXPECT_EQ(bytes_of(kept[0]), damaged);
  EXPECT_EQ(bytes_of(kept[0].string() + "-wal"), "");  // no frame either
  const std::vector<std::string> warnings = log.at(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u) << log.text();
  EXPECT_TRUE(warnings[0].starts_with("[library] " + file.string() + " is damaged ("))
      << warnings[0];
  SqliteDb db = open_library_db_or_start_fresh(file);
  EXPECT_EQ(song_count(db), 0);
  EXPECT_EQ(kept_files(dir.path()).size(), kept.size());
}

TEST(LibraryCheckBesideStart, ASoundFileIsReadMeanwhileAndWrittenOnceChecked) {
  TempDir dir;
  const fs::path file = dir / "songs.db";
  make_library(file);  // no clean end noted
  const test::RecordedLog log;
  {
    LibraryConnectionCell cell;
    cell.open_checking_beside(file);
    EXPECT_EQ(cell.with(song_count), 2000);
    // A transaction that reads, then writes, waits for the check as a lone statement does.
    cell.with([](SqliteDb& db) {
      in_transaction(db, [&] {
        EXPECT_EQ(song_count(db), 2000);
        db.exec("DELETE FROM songs WHERE id = 1");
      });
    });
    cell.with([](SqliteDb& db) { db.exec("DELETE FROM songs WHERE id = 2"); });
    EXPECT_TRUE(cell.wait_for_file_check());
    EXPECT_EQ(cell.with(song_count), 1998);
    cell.note_clean_shutdown();
  }
  EXPECT_EQ(log.text(), "");
  // The end was noted once the check had passed: the next start reads no page to check it.
  damage_in_place(file);
  SqliteDb db = open_library_db_or_start_fresh(file);
  EXPECT_TRUE(kept_files(dir.path()).empty());
}

// An open that has something to add to the file (here an index it lacks) checks the file first,
// as every open did: damage is kept aside before the open returns, and a sound file gets what
// it lacked.
TEST(LibraryCheckBesideStart, AnOpenThatWritesChecksFirst) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    TempDir dir;
    const fs::path file = dir / "songs.db";
    make_library(file);
    open_library_db(file).exec("DROP INDEX `idx_songs_duration`");
    if (damaged) damage_in_place(file);
    const test::RecordedLog log;
    LibraryConnectionCell cell;
    cell.open_checking_beside(file);
    EXPECT_EQ(kept_files(dir.path()).empty(), !damaged);
    EXPECT_EQ(cell.with([](SqliteDb& db) {
      Statement index =
          db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'idx_songs_duration'");
      return index.step() ? index.column_int64(0) : -1;
    }),
              1);
    EXPECT_TRUE(cell.wait_for_file_check());
  }
}

TEST(UnknownSchemaVersion, IsRefusedWithAClearErrorAndNeverWritten) {
  struct Case {
    int version;
    std::string message;
  };
  TempDir dir;
  const fs::path file = dir / "songs.db";
  const Case cases[] = {
      {3, "library database " + file.string() +
              " was written by a newer version of Quillborant (schema version 3; this version "
              "reads up to 2); it is left untouched"},
      {-1, "library database " + file.string() +
               " has schema version -1, which no version of Quillborant writes; it is left "
               "untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove(file);
    {
      SqliteDb db = SqliteDb::open(file.string(), true);
      db.exec("PRAGMA journal_mode = DELETE");  // no log: every byte is in the one file
      db.exec(
          ("CREATE TABLE songs (x); PRAGMA user_version = " + std::to_string(c.version)).c_str());
    }
    const std::string before = bytes_of(file);
    for (auto open : {&open_library_db, &open_library_db_or_start_fresh}) {
      try {
        open(file);
        ADD_FAILURE() << "opened a file of an unknown version";
      } catch (const CoreError& error) {
        EXPECT_EQ(error.what(), c.message);
      }
      EXPECT_EQ(bytes_of(file), before);
    }
    EXPECT_TRUE(kept_files(dir.path()).empty());
  }
}

TEST(OpenLibraryDb, AWriteWaitsForAnotherConnectionsWriteLock) {
  TempDir dir;
  const fs::path file = dir / "songs.db";
  SqliteDb library = open_library_db(file);
  // Another process (a second running copy, a one-shot command) is writing for a moment.
  SqliteDb other = SqliteDb::open(file.string(), false);
  other.exec("BEGIN IMMEDIATE");
  std::jthread finish([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  EXPECT_NO_THROW(library.exec("UPDATE library_meta SET scan_count = 1"));
}

}  // namespace
}  // namespace quill::core
