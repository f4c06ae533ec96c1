#include "library_db/records/legacy_import.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "library_fixture.hpp"
#include "song/library_listing.hpp"
#include "support/recorded_log.hpp"
#include "support/scoped_env.hpp"

namespace quill::core {
namespace {

using test::make_song;

class LegacyImportTest : public test::LibraryTest {
 protected:
  std::filesystem::path store_file() const { return dir_ / "songs.json"; }

  // Replaces an earlier store; the temporary stream closes at the end of the statement, so the
  // file is complete before a migration reads it.
  void write_store(const SongsStore& store) const {
    std::ofstream(store_file()) << json::encode_text(
        [&](json::Encoder& out) { encode_songs_store(out, store); });
  }

  // The count of 321 differs on purpose from the number of songs, so a test can tell that the
  // library's meta row takes it from the store and does not count rows.
  static SongsStore store_of(int songs) {
    SongsStore store{.count = 321, .folder = "/old/music"};
    for (int i = 0; i < songs; ++i) store.processed.push_back(make_song(i));
    return store;
  }

  // Progress is read only after the wait, so the numbers are final and not a snapshot from the
  // middle of the import.
  static LegacyImportProgress wait_for_import() {
    wait_for_legacy_import();
    return legacy_import_progress();
  }

  // config.json and songs.json both live in the temporary folder.
  test::ScopedEnv data_path_{"QUILLBORANT_DATA_PATH", dir_.path().string()};
};

TEST_F(LegacyImportTest, ImportsInBatchesThenRenamesTheStore) {
  write_store(store_of(120));
  migrate_legacy_songs_json();
  const LegacyImportProgress progress = wait_for_import();

  EXPECT_FALSE(progress.running);
  EXPECT_EQ(progress.total, 120u);
  EXPECT_EQ(progress.done, 120u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 120);
  // Folder and count come straight from the store: 321 stays, although 120 songs were imported.
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/old/music", 321}));
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "songs.json.bak"));
}

TEST_F(LegacyImportTest, ASongTheStoreNamesTwiceCostsNoOtherSong) {
  SongsStore store = store_of(120);
  // Only the path is repeated; the 60th song keeps a file hash of its own, so the clash is on the
  // path alone.
  store.processed[59].path = store.processed[9].path;  // the 60th repeats the 10th
  write_store(store);
  // Set up before the migration starts, so that its warnings are recorded.
  const test::RecordedLog log;
  migrate_legacy_songs_json();
  const LegacyImportProgress progress = wait_for_import();

  EXPECT_FALSE(progress.running);
  // Counts songs that were really imported: 120 in the store less the one repeat.
  EXPECT_EQ(progress.done, 119u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 119);
  // The song that came first keeps the path.
  EXPECT_EQ(get_song_by_hash(store.processed[9].file_hash)->path, store.processed[9].path);
  EXPECT_THAT(log.at(LogLevel::Warn),
              testing::ElementsAre("[library] songs.json: /music/song9.mp3 not imported: the "
                                   "library already holds a song at this path"));
  // Nothing is left to import: the store is done with.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "songs.json.bak"));
}

TEST_F(LegacyImportTest, SongsThatFailAreLoggedAndImportedAtTheNextStart) {
  // Stands for a failure of the moment: a full disk, an I/O error.
  with_library_connection([](SqliteDb& db) {
    // Refuses two songs out of 120, so the others, before and after them, must still arrive: 118
    // rows.
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.path IN "
        "('/music/song70.mp3', '/music/song75.mp3') BEGIN SELECT RAISE(ABORT, 'disk trouble'); "
        "END");
  });
  write_store(store_of(120));
  {
    const test::RecordedLog log;
    migrate_legacy_songs_json();
    const LegacyImportProgress progress = wait_for_import();
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(progress.done, 118u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 118);
    // Each refused song is named with its reason, and one closing line gives the total and says
    // that the file is kept.
    EXPECT_THAT(log.at(LogLevel::Warn),
                testing::ElementsAre(
                    "[library] songs.json: /music/song70.mp3 could not be imported: disk trouble",
                    "[library] songs.json: /music/song75.mp3 could not be imported: disk trouble",
                    "[library] songs.json: 2 of 120 songs could not be imported; the file is "
                    "kept and they are tried again at the next start"));
    EXPECT_TRUE(std::filesystem::exists(store_file()));
  }

  // With the trigger gone, the next call plays the part of the next start.
  with_library_connection([](SqliteDb& db) { db.exec("DROP TRIGGER refuse"); });
  migrate_legacy_songs_json();
  const LegacyImportProgress progress = wait_for_import();
  // Only the songs still missing are counted, not all 120. The 118 rows already in the library do
  // not keep the import from going on.
  EXPECT_EQ(progress.total, 2u);
  EXPECT_EQ(progress.done, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 120);
  EXPECT_FALSE(std::filesystem::exists(store_file()));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "songs.json.bak"));
}

// Another program that holds the library for longer than the wait for it fails every song
// alike: the import stops at once, says why, counts nothing as imported and keeps the file.
TEST_F(LegacyImportTest, AnImportLockedOutStopsAndKeepsTheStore) {
  write_store(store_of(120));
  // The library's wait for the lock, shortened from its seconds.
  with_library_connection([](SqliteDb& db) { sqlite3_busy_timeout(db.handle(), 100); });
  // A connection of its own, since a lock held by the library's connection would not shut that
  // connection out.
  SqliteDb other = inspect();
  // Takes the write lock at once, without having to write anything first.
  other.exec("BEGIN IMMEDIATE");
  {
    const test::RecordedLog log;
    migrate_legacy_songs_json();
    const LegacyImportProgress progress = wait_for_import();
    EXPECT_EQ(progress.done, 0u);
    // A single warning for the whole import, not one for each of the 120 songs.
    EXPECT_THAT(log.at(LogLevel::Warn),
                testing::ElementsAre("[library] songs.json: the import stopped after 0 of 120 "
                                     "songs: database is locked; the file is kept and the rest "
                                     "is imported at the next start"));
  }
  other.exec("ROLLBACK");
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 0);
  EXPECT_TRUE(std::filesystem::exists(store_file()));
}

TEST_F(LegacyImportTest, AnEmptyStoreOnlySetsTheMetaRow) {
  write_store(store_of(0));
  migrate_legacy_songs_json();
  // Checked without waiting: with no songs to import, the work is over when the call returns.
  EXPECT_FALSE(legacy_import_progress().running);
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/old/music", 321}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "songs.json.bak"));
}

TEST_F(LegacyImportTest, StoresThatCannotBeImportedStayUntouched) {
  // Each text fails for a different reason: a required field is missing, something follows the
  // JSON value, or a byte occurs that UTF-8 never uses.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"without count", R"({"folder":"/f","processed":[]})"},
      {"trailing text", R"({"count":1,"folder":"/f","processed":[]} x)"},
      {"not UTF-8", "{\"count\":1,\"folder\":\"\xff\",\"processed\":[]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(store_file(), std::ios::trunc) << c.text;
    const test::RecordedLog log;
    migrate_legacy_songs_json();
    EXPECT_TRUE(std::filesystem::exists(store_file()));
    // An unreadable store must not be applied in part, so the meta row keeps its empty values.
    EXPECT_EQ(load_library_meta(), (LibraryMeta{"", 0}));
    // Only the start of the message is compared, because the reason after it differs from case to
    // case.
    EXPECT_THAT(log.at(LogLevel::Warn),
                testing::ElementsAre(testing::StartsWith("[library] " + store_file().string() +
                                                         " cannot be imported: ")));
  }

  // A library that holds songs of its own is never overwritten.
  const Song song = make_song(99);
  insert_songs_batch(std::span(&song, 1));
  write_store(store_of(3));
  migrate_legacy_songs_json();
  EXPECT_TRUE(std::filesystem::exists(store_file()));
  // Still the one song added here; an import would have made it four.
  EXPECT_EQ(count("SELECT COUNT(*) FROM songs"), 1);
}

TEST_F(LegacyImportTest, AStoreWithoutOptionalCountsImports) {
  // Holds just count, folder and processed; the other counts a store can have may be left out.
  std::ofstream(store_file()) << R"({"count":2,"folder":"/f","processed":[]})";
  migrate_legacy_songs_json();
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"/f", 2}));
}

// The container becomes the extension of the rewritten path; without a value the song has none on
// record.
Song legacy_jellyfin(int n, std::string path, std::optional<std::string> container) {
  Song song = make_song(n, std::move(path));
  song.origin =
      SongOrigin::Jellyfin{"item" + std::to_string(n), std::move(container), std::nullopt};
  return song;
}

// The statements the library connection runs meanwhile, each once.
class StatementsRun {
 public:
  StatementsRun() {
    with_library_connection([&](SqliteDb& db) {
      // SQLite keeps the pointer to this object until tracing is switched off, so the object must
      // stay at its address and outlive the trace.
      sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementsRun::note, this);
    });
  }
  // A copy would not be the object SQLite reports to, yet its destructor would end the trace for
  // the original.
  StatementsRun(const StatementsRun&) = delete;
  StatementsRun& operator=(const StatementsRun&) = delete;
  // An empty mask and a null callback end the trace before texts_ is destroyed; a later statement
  // would otherwise write into a dead object.
  ~StatementsRun() {
    with_library_connection(
        [](SqliteDb& db) { sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr); });
  }
  const std::set<std::string>& texts() const { return texts_; }

 private:
  // Static because SQLite calls it through a plain C function pointer; the object comes back as
  // self. The text is taken with its placeholders, so runs with different bound values count as
  // the same statement.
  static int note(unsigned, void* self, void* statement, void*) {
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) {
      static_cast<StatementsRun*>(self)->texts_.insert(sql);
    }
    return 0;
  }
  std::set<std::string> texts_;
};

TEST_F(LegacyImportTest, JellyfinPathsMoveIntoTheSourcesFolder) {
  Song plex_with_jellyfin_path = make_song(4, "jellyfin://other");
  plex_with_jellyfin_path.origin = SongOrigin::Plex{"x", "/p", std::nullopt, std::nullopt};
  // The scheme matches in any case, as songs 2 and 6 show, but the song must also come from
  // Jellyfin, so the Plex song keeps its path. Songs 7 and 8 come close to the prefix without
  // having it: one slash is missing, or a letter is added.
  const std::vector<Song> songs{legacy_jellyfin(1, "jellyfin://abc", "flac"),
                                legacy_jellyfin(2, "JELLYFIN://def", std::nullopt),
                                legacy_jellyfin(3, "jellyfin://evil", "../../etc"),
                                plex_with_jellyfin_path,
                                legacy_jellyfin(5, "/already/moved.flac", "flac"),
                                legacy_jellyfin(6, "Jellyfin://mixed", "mp3"),
                                legacy_jellyfin(7, "jellyfin:/one-slash", "mp3"),
                                legacy_jellyfin(8, "jellyfinx://near", "mp3")};
  insert_songs_batch(songs);
  const std::filesystem::path cache = "/data/cache";

  // Starts after the songs are inserted, so that only the migration's statements are in the set
  // when it is read below.
  const StatementsRun run;
  migrate_legacy_jellyfin_paths(cache);

  // Every start repairs: the songs are found through an index, not by reading every song.
  SqliteDb db = inspect();
  std::size_t asked = 0;
  for (const std::string& sql : run.texts()) {
    if (sql.find("`songs`") == std::string::npos) continue;
    ++asked;
    // The placeholders can stay unbound, since the statement is only planned and not run.
    Statement plan = db.prepare("EXPLAIN QUERY PLAN " + sql);
    while (plan.step()) {
      EXPECT_THAT(plan.column_text(3), testing::Not(testing::StartsWith("SCAN songs"))) << sql;
    }
  }
  // Without this the loop would pass even if no statement had been recognised as reading songs.
  EXPECT_GE(asked, 2u);  // the search and the rewrite

  // Looks songs up by file hash, because the path is what the migration changes.
  const auto path_of = [](int n) { return get_song_by_hash(make_song(n).file_hash)->path; };
  const std::string hash1 = make_song(1).file_hash;
  EXPECT_EQ(path_of(1), cache / "sources" / (hash1 + ".flac"));
  // Without a container the extension falls back to ".bin".
  EXPECT_EQ(path_of(2), cache / "sources" / (make_song(2).file_hash + ".bin"));
  // A container that is not a plain extension never becomes part of the path.
  EXPECT_EQ(path_of(3), cache / "sources" / (make_song(3).file_hash + ".bin"));
  EXPECT_EQ(path_of(4), "jellyfin://other");
  EXPECT_EQ(path_of(5), "/already/moved.flac");
  EXPECT_EQ(path_of(6), cache / "sources" / (make_song(6).file_hash + ".mp3"));
  EXPECT_EQ(path_of(7), "jellyfin:/one-slash");
  EXPECT_EQ(path_of(8), "jellyfinx://near");
  // Asks the path column itself, in addition to the song that get_song_by_hash returns.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM songs WHERE path = '/data/cache/sources/" + hash1 + ".flac'"), 1);

  // Once converted, nothing matches any more.
  migrate_legacy_jellyfin_paths("/elsewhere");
  EXPECT_EQ(path_of(1), cache / "sources" / (hash1 + ".flac"));
}

}  // namespace
}  // namespace quill::core
