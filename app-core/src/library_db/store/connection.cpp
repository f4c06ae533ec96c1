#include "library_db/store/connection.hpp"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "library_db/store/clean_shutdown.hpp"
#include "library_db/store/search_normalize.hpp"
#include "library_db/store/shared_paths.hpp"
#include "library_db/store/song_keys.hpp"
#include "library_db/store/text.hpp"
#include "log/log.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

// How long a statement waits for another process (a second running copy, a one-shot command)
// that holds the file's write lock, before it fails with "database is locked".
constexpr int kBusyTimeoutMs = 5000;

// The page cache, as the connection keeps it.
constexpr const char* kCacheSetting = "PRAGMA cache_size = -64000;";
// The page cache while a scan stores a long stream of rows (store_row_batches): its transactions
// of many rows touch most leaves of the path's index, whose keys come in no order (some 85 MB at
// a million songs), beside the table pages they fill (some 65 MB for 100,000 rows). A cache that
// holds both keeps each transaction from spilling and reading the index back: a million songs'
// rows took 20 s to store with 96 MB, 15 s with 160 MB, and no less with 256 MB (the same minutes).
// The listing index that the store keeps up to date takes some 170 MB beside it at a million
// songs, and the menu counted meanwhile up to 100 MB more.
constexpr const char* kLongStoreCacheSetting = "PRAGMA cache_size = -163840;";
// The page cache while the deferred indexes are made after a first scan's store
// (make_missing_indexes): each index's sorter keeps as many bytes of keys in memory as the cache
// may hold, beside the cache itself filling with the new index's pages. With the usual 64 MB the
// two took some 130 MB at a million songs, the run's peak beside the listing index and the menu;
// with 16 MB the sorters write a few runs to a temporary file and the build takes as long.
constexpr const char* kSortIndexCacheSetting = "PRAGMA cache_size = -16384;";
// The usual cache's size (kCacheSetting), in bytes: a library file that fits it keeps it while
// the indexes are made, so that each index reads the table from the cache rather than from the
// file (at 50,000 songs the seven took 230 ms with the small cache, 170 ms with this one), and
// its sorters keep no more than its keys.
constexpr std::int64_t kCacheBytes = 64000 * 1024;

// Pages in the write-ahead log past which a commit folds it into the file (wal_autocheckpoint).
constexpr int kAutoCheckpointPages = 8192;
// How many times that a log grows, at most, while readers look on at a long store, before the
// store waits for them to start it over (restart_grown_log): each restart waits for the readers
// and writes the whole log into the file at once.
constexpr int kGrownLogCheckpoints = 16;

constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    // A checkpoint waits for the disk twice; a first scan that stores thousands of songs in
    // small transactions would otherwise wait every few hundred songs (the default is 1000
    // pages, here 32 MB).
    "PRAGMA wal_autocheckpoint = 8192;"
    // A log grown by one large transaction is cut back once it has been folded into the file.
    "PRAGMA journal_size_limit = 67108864;"
    "PRAGMA foreign_keys = ON;"
    // Pages read through the mapping count as the process's own memory: at a million songs the
    // start-up's counts alone touched 74 MB of a 256 MB mapping. Inserts were no slower with 64 MB.
    "PRAGMA mmap_size = 67108864;";

constexpr const char* kMigration1 =
    "CREATE TABLE `library_meta` ("
    "`id` INTEGER PRIMARY KEY CHECK (`id` = 1), "
    "`folder` TEXT NOT NULL DEFAULT '', "
    "`scan_count` INTEGER NOT NULL DEFAULT 0);"
    "INSERT INTO `library_meta` (`id`, `folder`, `scan_count`) VALUES (1, '', 0);"
    "CREATE TABLE `songs` ("
    "`id` INTEGER PRIMARY KEY, "
    "`path` TEXT NOT NULL UNIQUE, "
    "`file_hash` TEXT NOT NULL, "
    "`title` TEXT NOT NULL, "
    "`artist` TEXT NOT NULL, "
    "`album` TEXT NOT NULL, "
    "`duration_secs` REAL NOT NULL, "
    "`album_art_path` TEXT, "
    "`is_analyzed` INTEGER NOT NULL, "
    "`language` TEXT, "
    "`transcript_source` TEXT, "
    "`is_video` INTEGER NOT NULL, "
    "`payload` TEXT NOT NULL);"
    "CREATE INDEX `idx_songs_file_hash` ON `songs` (`file_hash`);"
    "CREATE INDEX `idx_songs_artist_title` ON `songs` "
    "(`artist` COLLATE NOCASE, `title` COLLATE NOCASE);"
    "CREATE INDEX `idx_songs_album` ON `songs` (`album` COLLATE NOCASE);"
    "CREATE VIRTUAL TABLE `songs_fts` USING fts5 "
    "(`title`, `artist`, `album`, content = 'songs', content_rowid = 'id');"
    "CREATE TABLE `analysis_queue` ("
    "`file_hash` TEXT PRIMARY KEY, "
    "`status` TEXT NOT NULL CHECK (`status` IN ('queued', 'analyzing', 'failed')), "
    "`analyzing_pct` INTEGER, "
    "`failed_message` TEXT);"
    "PRAGMA user_version = 1;";

constexpr const char* kMigration2 =
    "CREATE TABLE IF NOT EXISTS `playlists` ("
    "`id` TEXT PRIMARY KEY, "
    "`name` TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS `playlist_songs` ("
    "`playlist_id` TEXT NOT NULL REFERENCES `playlists` (`id`) ON DELETE CASCADE, "
    "`song_id` INTEGER NOT NULL REFERENCES `songs` (`id`) ON DELETE CASCADE, "
    "`position` INTEGER NOT NULL, "
    "PRIMARY KEY (`playlist_id`, `song_id`));"
    "CREATE INDEX IF NOT EXISTS `idx_playlist_songs_order` "
    "ON `playlist_songs` (`playlist_id`, `position`);"
    "CREATE INDEX IF NOT EXISTS `idx_playlist_songs_song` ON `playlist_songs` (`song_id`);"
    "PRAGMA user_version = 2;";

// Indexes for the listing: counts by the analysed and the video flag, pages sorted by title, by
// duration and by status (for the songs without a queue row; song_pages.cpp reads the few with
// one apart). They live outside the versioned migrations: every version of the program opens a
// file that has them or lacks them alike, and each open adds any that are missing.
// The album, file hash and artist-title indexes are the first version's own; they are here as
// well because a first scan's store leaves them out for a while (kDeferredIndexes), and a run that
// ends meanwhile leaves a file without them.
const std::string kListingIndexes[] = {
    "CREATE INDEX IF NOT EXISTS `idx_songs_is_analyzed` ON `songs` (`is_analyzed`)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_is_video` ON `songs` (`is_video`)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_title` ON `songs` (`title` COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_duration` ON `songs` (" +
        std::string(song_keys::kDurationKey) + ")",
    "CREATE INDEX IF NOT EXISTS `idx_songs_status_rank` ON `songs` (" +
        song_keys::rank_without_queue_row_sql() + ")",
    "CREATE INDEX IF NOT EXISTS `idx_songs_album` ON `songs` (`album` COLLATE NOCASE)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_file_hash` ON `songs` (`file_hash`)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_artist_title` ON `songs` "
    "(`artist` COLLATE NOCASE, `title` COLLATE NOCASE)",
};

// The indexes that a first scan's store into an empty library makes at its end (defer_indexes),
// by name: those whose keys its rows bring in no order, which each transaction of the store
// would otherwise rewrite nearly whole (a million songs' rows took 30-32 s to store with the hash
// and artist-title indexes kept, 13-15 s without, the deferred indexes then built in 7 s), and
// those of the other sort orders (title, album, duration, status). The counts and the meta poll
// use the flags' indexes, whose keys come in order, and keep them.
constexpr const char* kDeferredIndexes[] = {"idx_songs_title",       "idx_songs_duration",
                                            "idx_songs_status_rank", "idx_songs_album",
                                            "idx_songs_file_hash",   "idx_songs_artist_title"};

// The songs' paths are unique. The first migration writes that into the table, whose index of
// the paths nothing can drop (kTablePathIndex); a first store makes the empty table again with a
// unique index of its own (kPathIndex), so that it can defer that one too. With the path's index
// kept, each of the store's transactions of 100,000 rows rewrote nearly every leaf of it, in the
// log at the commit and again in the fold (at a million songs some 21,000 pages beside the
// table's 17,500, against 2,000 in the first tenth), and its inserts reached ever more pages: the
// tenth tenth took 2.0-3.2 times the first, and the million rows 11.6-14.9 s; without it, 1.05-1.7
// times and 5.5-6.5 s, the index then sorted at the end in about a second (the same minutes).
constexpr const char* kTablePathIndex = "sqlite_autoindex_songs_1";
constexpr const char* kPathIndexName = "idx_songs_path";
constexpr const char* kPathIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS `idx_songs_path` ON `songs` (`path`)";
// The path's column as the first migration defines it, and as the table made again does.
constexpr std::string_view kUniquePathColumn = "`path` TEXT NOT NULL UNIQUE,";
constexpr std::string_view kPathColumn = "`path` TEXT NOT NULL,";

// The library's generation (library_generation) and the triggers that set it anew. Like the
// listing's indexes they live outside the versioned migrations, so that every open adds what is
// missing. A trigger fires only when a value the menu counts changes: a scan that stores a song
// again as it was, or a queue row that stays failed, leaves the generation as it is. A trigger
// whose body or columns change takes a new name, so that files that hold the old one get it, and
// the old one is dropped.
//
// Each change also writes what it changed to `menu_changes` (menu_changes.hpp), so that a kept
// menu can be brought up to date without counting: first a head row (kind 0) with the generation
// before and after the change, then the song rows it took out of the menu (sign -1) and put in
// (sign +1), each with its queue row's status, and the queue rows themselves (kind 2). A change
// the log cannot describe (the library folder, a queue row moved to another song) logs kind 3,
// and the menu is counted again. A change without a head row (an older program's trigger, a
// store with the triggers off) breaks the chain of generations, with the same effect.
#define QUILL_MENU_HEAD                                                                \
  "INSERT INTO `menu_changes` (`kind`, `from_generation`, `to_generation`) "           \
  "SELECT 0, `value`, random() FROM `library_generation` WHERE `id` = 1; "             \
  "UPDATE `library_generation` SET `value` = "                                         \
  "(SELECT `to_generation` FROM `menu_changes` WHERE `seq` = (SELECT max(`seq`) FROM " \
  "`menu_changes`));"
#define QUILL_MENU_SONG(SIGN, ROW)                                                         \
  "INSERT INTO `menu_changes` (`kind`, `sign`, `path`, `artist`, `album`, `analyzed`, "    \
  "`video`, `usdx`, `status`) VALUES (1, " SIGN ", " ROW ".`path`, " ROW ".`artist`, " ROW \
  ".`album`, " ROW ".`is_analyzed` != 0, " ROW ".`is_video` != 0, " ROW                    \
  ".`transcript_source` IS 'usdx', (SELECT `status` FROM `analysis_queue` WHERE "          \
  "`analysis_queue`.`file_hash` = " ROW ".`file_hash`));"
// The songs of a queue row's file, with the status they had or now have (NULL for none).
#define QUILL_MENU_QUEUE_SONGS(SIGN, HASH, STATUS)                                      \
  "INSERT INTO `menu_changes` (`kind`, `sign`, `path`, `artist`, `album`, `analyzed`, " \
  "`video`, `usdx`, `status`) SELECT 1, " SIGN                                          \
  ", `path`, `artist`, `album`, "                                                       \
  "`is_analyzed` != 0, `is_video` != 0, `transcript_source` IS 'usdx', " STATUS         \
  " FROM `songs` WHERE `songs`.`file_hash` = " HASH ";"
#define QUILL_MENU_QUEUE_ROW(SIGN, STATUS) \
  "INSERT INTO `menu_changes` (`kind`, `sign`, `status`) VALUES (2, " SIGN ", " STATUS ");"
#define QUILL_MENU_RECOUNT "INSERT INTO `menu_changes` (`kind`) VALUES (3);"

constexpr const char* kGenerationSchema =
    "CREATE TABLE IF NOT EXISTS `library_generation` ("
    "`id` INTEGER PRIMARY KEY CHECK (`id` = 1), "
    "`value` INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO `library_generation` (`id`, `value`) VALUES (1, random());"
    "CREATE TABLE IF NOT EXISTS `menu_changes` ("
    "`seq` INTEGER PRIMARY KEY, "
    "`kind` INTEGER NOT NULL, "
    "`from_generation` INTEGER, "
    "`to_generation` INTEGER, "
    "`sign` INTEGER, "
    "`path` TEXT, "
    "`artist` TEXT, "
    "`album` TEXT, "
    "`analyzed` INTEGER, "
    "`video` INTEGER, "
    "`usdx` INTEGER, "
    "`status` TEXT);"
    "CREATE INDEX IF NOT EXISTS `idx_menu_changes_from` ON `menu_changes` (`from_generation`) "
    "WHERE `kind` = 0;"
    "DROP TRIGGER IF EXISTS `songs_generation_insert`;"
    "DROP TRIGGER IF EXISTS `songs_generation_delete`;"
    "DROP TRIGGER IF EXISTS `songs_generation_update`;"
    "DROP TRIGGER IF EXISTS `queue_generation_insert`;"
    "DROP TRIGGER IF EXISTS `queue_generation_delete`;"
    "DROP TRIGGER IF EXISTS `queue_generation_update`;"
    "DROP TRIGGER IF EXISTS `playlists_generation_insert`;"
    "DROP TRIGGER IF EXISTS `playlists_generation_delete`;"
    "DROP TRIGGER IF EXISTS `playlists_generation_update`;"
    "DROP TRIGGER IF EXISTS `playlist_songs_generation_insert`;"
    "DROP TRIGGER IF EXISTS `playlist_songs_generation_delete`;"
    "DROP TRIGGER IF EXISTS `playlist_songs_generation_update`;"
    "DROP TRIGGER IF EXISTS `meta_generation_insert`;"
    "DROP TRIGGER IF EXISTS `meta_generation_delete`;"
    "DROP TRIGGER IF EXISTS `meta_generation_update`;"
    // An insert that replaces a row (INSERT OR REPLACE) deletes it without a delete trigger:
    // the log cannot tell what went, so such an insert moves the generation on unlogged. This
    // program never inserts over a row.
    "CREATE TRIGGER IF NOT EXISTS `songs_menu_replace` BEFORE INSERT ON `songs` "
    "WHEN EXISTS (SELECT 1 FROM `songs` WHERE `songs`.`id` = NEW.`id`) "
    "OR EXISTS (SELECT 1 FROM `songs` WHERE `songs`.`path` = NEW.`path`) "
    "BEGIN UPDATE `library_generation` SET `value` = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS `queue_menu_replace` BEFORE INSERT ON `analysis_queue` "
    "WHEN EXISTS (SELECT 1 FROM `analysis_queue` WHERE "
    "`analysis_queue`.`file_hash` = NEW.`file_hash`) "
    "BEGIN UPDATE `library_generation` SET `value` = random(); END;"
    "CREATE TRIGGER IF NOT EXISTS `songs_menu_insert` AFTER INSERT ON `songs` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_SONG("1", "NEW") " END;"
    "CREATE TRIGGER IF NOT EXISTS `songs_menu_delete` AFTER DELETE ON `songs` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_SONG("-1", "OLD") " END;"
    "CREATE TRIGGER IF NOT EXISTS `songs_menu_update` AFTER UPDATE OF "
    "`id`, `path`, `file_hash`, `title`, `artist`, `album`, `is_analyzed`, `transcript_source`, "
    "`is_video` ON `songs` WHEN OLD.`id` IS NOT NEW.`id` OR OLD.`path` IS NOT NEW.`path` "
    "OR OLD.`title` IS NOT NEW.`title` "
    "OR OLD.`file_hash` IS NOT NEW.`file_hash` OR OLD.`artist` IS NOT NEW.`artist` "
    "OR OLD.`album` IS NOT NEW.`album` OR OLD.`is_analyzed` IS NOT NEW.`is_analyzed` "
    "OR OLD.`transcript_source` IS NOT NEW.`transcript_source` "
    "OR OLD.`is_video` IS NOT NEW.`is_video` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_SONG("-1", "OLD") QUILL_MENU_SONG("1", "NEW") " END;"
    // The menu tells queued and analysing songs apart from the rest; a failed row counts as none.
    "CREATE TRIGGER IF NOT EXISTS `queue_menu_insert` AFTER INSERT ON `analysis_queue` "
    "WHEN NEW.`status` IS NOT 'failed' "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_QUEUE_ROW("1", "NEW.`status`") QUILL_MENU_QUEUE_SONGS(
        "-1", "NEW.`file_hash`", "NULL") QUILL_MENU_QUEUE_SONGS("1", "NEW.`file_hash`",
                                                                "NEW.`status`") " END;"
    "CREATE TRIGGER IF NOT EXISTS `queue_menu_delete` AFTER DELETE ON `analysis_queue` "
    "WHEN OLD.`status` IS NOT 'failed' "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_QUEUE_ROW("-1", "OLD.`status`") QUILL_MENU_QUEUE_SONGS(
        "-1", "OLD.`file_hash`", "OLD.`status`") QUILL_MENU_QUEUE_SONGS("1", "OLD.`file_hash`",
                                                                        "NULL") " END;"
    "CREATE TRIGGER IF NOT EXISTS `queue_menu_update` AFTER UPDATE OF `status` "
    "ON `analysis_queue` WHEN (OLD.`status` IS NOT 'failed' OR NEW.`status` IS NOT 'failed') "
    "AND OLD.`status` IS NOT NEW.`status` AND OLD.`file_hash` IS NEW.`file_hash` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_QUEUE_ROW("-1", "OLD.`status`") QUILL_MENU_QUEUE_ROW(
        "1", "NEW.`status`") QUILL_MENU_QUEUE_SONGS("-1", "OLD.`file_hash`", "OLD.`status`")
        QUILL_MENU_QUEUE_SONGS("1", "NEW.`file_hash`", "NEW.`status`") " END;"
    "CREATE TRIGGER IF NOT EXISTS `queue_menu_move` AFTER UPDATE OF `file_hash` "
    "ON `analysis_queue` WHEN (OLD.`status` IS NOT 'failed' OR NEW.`status` IS NOT 'failed') "
    "AND OLD.`file_hash` IS NOT NEW.`file_hash` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_RECOUNT " END;"
    // The playlists' entries are read again whenever the menu is brought up to date.
    "CREATE TRIGGER IF NOT EXISTS `playlists_menu_insert` AFTER INSERT ON `playlists` "
    "BEGIN " QUILL_MENU_HEAD " END;"
    "CREATE TRIGGER IF NOT EXISTS `playlists_menu_delete` AFTER DELETE ON `playlists` "
    "BEGIN " QUILL_MENU_HEAD " END;"
    "CREATE TRIGGER IF NOT EXISTS `playlists_menu_update` AFTER UPDATE ON `playlists` "
    "BEGIN " QUILL_MENU_HEAD " END;"
    "CREATE TRIGGER IF NOT EXISTS `playlist_songs_menu_insert` AFTER INSERT ON "
    "`playlist_songs` BEGIN " QUILL_MENU_HEAD " END;"
    "CREATE TRIGGER IF NOT EXISTS `playlist_songs_menu_delete` AFTER DELETE ON "
    "`playlist_songs` BEGIN " QUILL_MENU_HEAD " END;"
    "CREATE TRIGGER IF NOT EXISTS `playlist_songs_menu_update` AFTER UPDATE OF "
    "`playlist_id`, `song_id` ON `playlist_songs` BEGIN " QUILL_MENU_HEAD " END;"
    "CREATE TRIGGER IF NOT EXISTS `meta_menu_insert` AFTER INSERT ON `library_meta` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_RECOUNT " END;"
    "CREATE TRIGGER IF NOT EXISTS `meta_menu_delete` AFTER DELETE ON `library_meta` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_RECOUNT " END;"
    "CREATE TRIGGER IF NOT EXISTS `meta_menu_update` AFTER UPDATE OF `folder` "
    "ON `library_meta` WHEN OLD.`folder` IS NOT NEW.`folder` "
    "BEGIN " QUILL_MENU_HEAD QUILL_MENU_RECOUNT " END;";

#undef QUILL_MENU_HEAD
#undef QUILL_MENU_SONG
#undef QUILL_MENU_QUEUE_SONGS
#undef QUILL_MENU_QUEUE_ROW
#undef QUILL_MENU_RECOUNT

// The listings of the chosen libraries that each media-server kind's last complete sync listed
// (remote_songs.hpp), one row each: a NULL library for the whole server. Like the generation it
// lives outside the versioned migrations; a program that does not know it leaves it alone.
constexpr const char* kRemoteListingsSchema =
    "CREATE TABLE IF NOT EXISTS `remote_listings` ("
    "`kind` TEXT NOT NULL, "
    "`library` TEXT, "
    "`part` TEXT NOT NULL, "
    "`entries` INTEGER NOT NULL);";

// A file that cannot take the generation (one whose tables differ from this program's) keeps
// no menu between requests or runs; the open goes on without it.
void add_generation(SqliteDb& db) {
  try {
    in_transaction(db, [&] { db.exec(kGenerationSchema); });
  } catch (const CoreError& error) {
    log_warn(std::string("[library] the library menu will be counted at every request: ") +
             error.what());
  }
}

// A file that cannot take the table keeps no listings: each sync then removes only the songs
// that the server confirms gone.
void add_remote_listings(SqliteDb& db) {
  try {
    db.exec(kRemoteListingsSchema);
  } catch (const CoreError& error) {
    log_warn(std::string("[library] the listings of the media servers cannot be kept: ") +
             error.what());
  }
}

// An index that cannot be made, on a file of another schema version whose songs table lacks the
// column, leaves every statement's result as it is, only slower: the open goes on without it.
void add_listing_indexes(SqliteDb& db) {
  for (const std::string& statement : kListingIndexes) {
    try {
      db.exec(statement.c_str());
    } catch (const CoreError&) {
    }
  }
  try {
    // Outside a transaction when there is nothing to make: every open asks.
    if (!songs_path_index(db)) in_transaction(db, [&] { with_paths_unique(db, [] {}); });
  } catch (const CoreError& error) {
    log_warn(std::string("[library] the songs' paths have no index: ") + error.what());
  }
}

// The rows of `pragma` (a pragma that reads the file) as texts, or SQLite's words when it finds
// the file no database or a damaged one (`damage`). Throws CoreError for a failure that says
// nothing about the file's state.
struct PragmaRead {
  std::vector<std::string> rows;
  std::string damage;
};

PragmaRead read_pragma(SqliteDb& db, const char* pragma) {
  sqlite3* handle = db.handle();
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(handle, pragma, -1, &raw, nullptr);
  const Statement statement(handle, raw);  // finalises
  if (rc != SQLITE_OK) {
    if (is_damage_code(rc)) return {{}, sqlite3_errmsg(handle)};
    throw_sqlite_error(handle, rc);
  }
  PragmaRead read;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    read.rows.emplace_back(text != nullptr ? text : "");
  }
  if (rc != SQLITE_DONE) {
    if (is_damage_code(rc)) return {{}, sqlite3_errmsg(handle)};
    throw_sqlite_error(handle, rc);
  }
  return read;
}

// What a quick check of the whole file finds wrong with it; absent when it is sound. A file
// damaged in its middle pages opens without complaint, and only fails at the first listing
// while writes still go into it: it is checked before anything is read or written.
std::optional<std::string> damage_of(SqliteDb& db) {
  PragmaRead check = read_pragma(db, "PRAGMA quick_check");
  if (!check.damage.empty()) return std::move(check.damage);
  for (std::string& row : check.rows) {
    if (row != "ok") return std::move(row);
  }
  return std::nullopt;
}

// The names of the objects that `schema` makes when they are missing ("IF NOT EXISTS") or drops
// when they are there ("IF EXISTS"), in `made` and `dropped`.
void schema_names(std::string_view schema, std::vector<std::string>& made,
                  std::vector<std::string>& dropped) {
  for (const auto& [marker, out] :
       {std::pair<std::string_view, std::vector<std::string>*>{"IF NOT EXISTS `", &made},
        {"DROP TRIGGER IF EXISTS `", &dropped}}) {
    for (std::size_t at = schema.find(marker); at != std::string_view::npos;
         at = schema.find(marker, at)) {
      at += marker.size();
      const std::size_t end = schema.find('`', at);
      if (end == std::string_view::npos) break;
      out->emplace_back(schema.substr(at, end - at));
    }
  }
}

// Whether the open would find nothing to add to the file's schema: its listing indexes, its
// generation and the triggers that move it, and the table of remote listings are there, and
// none that is dropped. An open that would write waits for the file's check instead of going on
// beside it.
bool schema_complete(SqliteDb& db) {
  std::vector<std::string> made;
  std::vector<std::string> dropped;
  schema_names(kGenerationSchema, made, dropped);
  schema_names(kRemoteListingsSchema, made, dropped);
  for (const std::string& statement : kListingIndexes) schema_names(statement, made, dropped);
  try {
    std::unordered_set<std::string> names;
    Statement statement = db.prepare("SELECT `name` FROM `sqlite_master`");
    while (statement.step()) names.insert(statement.column_text(0));
    for (const std::string& name : made) {
      if (!names.contains(name)) return false;
    }
    for (const std::string& name : dropped) {
      if (names.contains(name)) return false;
    }
    if (!names.contains(kTablePathIndex) && !names.contains(kPathIndexName)) return false;
    Statement generation = db.prepare("SELECT count(*) FROM `library_generation` WHERE `id` = 1");
    return generation.step() && generation.column_int64(0) == 1;
  } catch (const CoreError&) {
    return false;
  }
}

// A file of a schema this program does not know is neither migrated nor written to: a newer
// release may store things an older one would destroy.
void refuse_unknown_version(const std::string& path, int version) {
  if (version > kLibrarySchemaVersion) {
    throw CoreError::message("library database " + path +
                             " was written by a newer version of Quillborant (schema version " +
                             std::to_string(version) + "; this version reads up to " +
                             std::to_string(kLibrarySchemaVersion) + "); it is left untouched");
  }
  if (version < 0) {
    throw CoreError::message("library database " + path + " has schema version " +
                             std::to_string(version) +
                             ", which no version of Quillborant writes; it is left untouched");
  }
}

// A migration and its version stamp commit together: a crash or a failing statement leaves the
// file at the version before, to be migrated again from the start at the next open.
void run_migration(SqliteDb& db, const char* batch) {
  in_transaction(db, [&] { db.exec(batch); });
}

std::atomic<std::uint64_t> scan_generation{0};

}  // namespace

// The whole-file check of a library whose start goes on beside it
// (LibraryConnectionCell::open_checking_beside). Its connection holds the file's write lock from
// the open until the check is over, so that no write, this program's or another's, goes into the
// file before it has passed: the library connection's writes, and its transactions as they take
// the write lock at their start, wait for it in their busy handler (busy_until_file_checked).
class LibraryFileCheck {
 public:
  enum class State : std::uint8_t { Running, Sound, Damaged, Failed };

  explicit LibraryFileCheck(SqliteDb db) : db_(std::move(db)) {}

  // What the check finds wrong with the file; none when it is sound. Throws CoreError for a
  // failure that says nothing about the file. The checking thread only.
  std::optional<std::string> run() { return damage_of(*db_); }

  // Ends the check as `state`: the waiting writes go on (or fail, for a damaged file). The
  // connection keeps the write lock until release().
  void finish(State state) {
    {
      const std::lock_guard lock(mutex_);
      state_ = state;
    }
    done_.notify_all();
  }
  // Gives the write lock up and closes the connection (without folding the log into the file).
  void release() noexcept {
    if (!db_) return;
    sqlite3_exec(db_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    db_.reset();
  }

  State wait() const {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return state_ != State::Running; });
    return state_;
  }
  State state() const {
    const std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  std::optional<SqliteDb> db_;
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  State state_ = State::Running;
};

namespace {

// The library connection's busy handler while its file is checked beside the start: a write
// waits until the check is over, then as sqlite3_busy_timeout(kBusyTimeoutMs) would; none goes
// into a file the check found damaged.
int busy_until_file_checked(void* arg, int count) {
  const auto* check = static_cast<const LibraryFileCheck*>(arg);
  if (check->wait() == LibraryFileCheck::State::Damaged) return 0;
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = static_cast<int>(std::size(kDelays));
  int prior = 0;
  for (int i = 0; i < std::min(count, kSteps); ++i) prior += kDelays[i];
  if (count > kSteps) prior += (count - kSteps) * kDelays[kSteps - 1];
  int delay = kDelays[std::min(count, kSteps - 1)];
  if (prior + delay > kBusyTimeoutMs) delay = kBusyTimeoutMs - prior;
  if (delay <= 0) return 0;
  sqlite3_sleep(delay);
  return 1;
}

// A check of `path` that the start need not wait for: the file is in WAL mode (a reader needs
// no lock that the check holds) and the open adds nothing to it. Null when the check must be
// run before the open goes on, or when another program holds the write lock now.
std::shared_ptr<LibraryFileCheck> check_beside_start(SqliteDb& db, const std::string& path) {
  const PragmaRead mode = read_pragma(db, "PRAGMA journal_mode");
  if (mode.rows.empty() || mode.rows[0] != "wal" || !schema_complete(db)) return nullptr;
  SqliteDb checker = SqliteDb::open(path, /*create=*/false);
  sqlite3_db_config(checker.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const int rc = register_search_normalize(checker.handle());
  if (rc != SQLITE_OK) throw_sqlite_error(checker.handle(), rc);
  if (sqlite3_exec(checker.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  return std::make_shared<LibraryFileCheck>(std::move(checker));
}

}  // namespace

std::string library_db_path_text(const std::filesystem::path& path) {
  std::optional<std::string> text = path_text(path);
  if (!text) throw CoreError::message("library db path cannot be represented as UTF-8");
  return std::move(*text);
}

namespace {

// An open, checked and migrated connection, or what is wrong with a damaged file.
struct CheckedOpen {
  std::optional<SqliteDb> db;
  std::string damage;
  // The check of the file, when it runs beside the start (`check_beside`).
  std::shared_ptr<LibraryFileCheck> check;
};

// open_library_db, except that a file that is no database or a damaged one comes back as
// `damage`, its connection closed without writing to it. With `check_beside`, a file whose
// only need is its whole-file check comes back with that check to be run (`check`).
CheckedOpen open_checked(const std::filesystem::path& path, bool check_beside = false) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      throw CoreError::io("cannot create the folder of library database " + path.string() + ": " +
                          CoreError::io(error).what());
    }
  }
  const std::string text = library_db_path_text(path);
  const CleanShutdownNote note = take_clean_shutdown_note(path);
  const bool noted_clean = note.valid;
  // A folder or a FIFO under the name is no database: SQLite cannot open the one and would
  // wait on the other.
  std::error_code kind_error;
  const auto kind = std::filesystem::status(path, kind_error).type();
  if (!kind_error && kind != std::filesystem::file_type::regular) {
    return {std::nullopt, "not a regular file"};
  }
  // A file left whole by a clean end of the last run, of a sound header, is not read page by
  // page: at a million songs that takes seconds, and tens of them from the disk.
  const bool left_whole = noted_clean && !header_out_of_range(path);
  try {
    SqliteDb db = SqliteDb::open(text, /*create=*/true);
    // From here on a failure closes `db` as the exception leaves. Until the file is known to be
    // sound and of a version we know, closing it must not write to it either.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
    const int rc = register_search_normalize(db.handle());
    if (rc != SQLITE_OK) throw_sqlite_error(db.handle(), rc);
    // Reading the version reads the header and the schema: a file that is no database fails
    // here. Every page is checked only when there is a reason to.
    const PragmaRead version_read = read_pragma(db, "PRAGMA user_version");
    if (!version_read.damage.empty()) return {std::nullopt, version_read.damage};
    const int version = version_read.rows.empty() ? 0 : std::atoi(version_read.rows[0].c_str());
    std::shared_ptr<LibraryFileCheck> check;
    if (!left_whole || version < 0 || version > kLibrarySchemaVersion) {
      if (check_beside && version == kLibrarySchemaVersion) check = check_beside_start(db, text);
      if (!check) {
        if (std::optional<std::string> damage = damage_of(db)) return {std::nullopt, *damage};
      }
    }
    refuse_unknown_version(text, version);
    // A menu kept by a program that read an older schema may miss what a migration adds.
    if (note.menu_taken && version != kLibrarySchemaVersion) drop_kept_menu(path);
    if (check) {
      // Until the check has passed the connection may read; its writes wait for the check, and
      // closing it must not fold the log into the file.
      sqlite3_busy_handler(db.handle(), busy_until_file_checked, check.get());
      db.exec(kConnectionSettings);
      db.exec(kCacheSetting);
      return {std::move(db), {}, std::move(check)};
    }
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    db.exec(kConnectionSettings);
    db.exec(kCacheSetting);
    if (version < 1) run_migration(db, kMigration1);
    if (version < kLibrarySchemaVersion) run_migration(db, kMigration2);
    add_listing_indexes(db);
    add_generation(db);
    add_remote_listings(db);
    return {std::move(db), {}, nullptr};
  } catch (const CoreError& error) {
    if (error.kind() != CoreError::Kind::Other) throw;
    // SQLite's own texts ("file is not a database", "unable to open database file") do not
    // say which file they mean.
    throw CoreError::other(
        std::runtime_error("cannot open library database " + text + ": " + error.what()));
  }
}

// Moves a damaged library database out of the way with its write-ahead log and shared-memory
// index: a log left behind would be replayed into the fresh file. Returns the kept name.
std::filesystem::path set_damaged_file_aside(const std::filesystem::path& path) {
  std::filesystem::path kept;
  try {
    kept = set_aside_unreadable(path);
  } catch (const CoreError& error) {
    throw CoreError::io("library database " + path.string() +
                        " is damaged and cannot be moved away: " + error.what());
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::filesystem::path companion = path.string() + suffix;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(companion, ec))) continue;
    std::filesystem::rename(companion, kept.string() + suffix, ec);
    if (ec) std::filesystem::remove(companion, ec);
    if (ec) {
      throw CoreError::io("library database " + path.string() + " is damaged, and " +
                          companion.filename().string() +
                          " cannot be moved away: " + CoreError::io(ec).what());
    }
  }
  return kept;
}

}  // namespace

SqliteDb open_library_db(const std::filesystem::path& path) {
  CheckedOpen opened = open_checked(path);
  if (!opened.db) {
    throw CoreError::message("library database " + path.string() + " is damaged (" + opened.damage +
                             ")");
  }
  return std::move(*opened.db);
}

namespace {

// A fresh library at `path`, the damaged file there (`damage` is what is wrong with it) kept
// aside with its companions.
SqliteDb start_fresh(const std::filesystem::path& path, const std::string& damage) {
  const std::filesystem::path kept = set_damaged_file_aside(path);
  log_warn("[library] " + path.string() + " is damaged (" + damage + "); kept as " +
           kept.filename().string() + "; starting with an empty library");
  return open_library_db(path);
}

}  // namespace

SqliteDb open_library_db_or_start_fresh(const std::filesystem::path& path) {
  CheckedOpen opened = open_checked(path);
  if (opened.db) return std::move(*opened.db);
  return start_fresh(path, opened.damage);
}

void LibraryConnectionCell::open_checking_beside(const std::filesystem::path& path) {
  CheckedOpen opened = open_checked(path, /*check_beside=*/true);
  if (!opened.db) {
    init(start_fresh(path, opened.damage));
    return;
  }
  init(std::move(*opened.db));
  if (!opened.check) return;
  const std::lock_guard lock(check_mutex_);
  file_check_ = opened.check;
  // The connection the check is for, as long as no other has taken its place.
  const std::uint64_t checked = locked([](Connection& c) { return c.number; });
  check_thread_ = std::thread([this, check = std::move(opened.check), path, checked] {
    std::optional<std::string> damage;
    try {
      damage = check->run();
    } catch (const CoreError& error) {
      // The check could not read the file: it is neither known sound nor damaged. Writes go on
      // as they would have before; the end of the run notes nothing, so the next start checks.
      log_warn(std::string("[library] could not check ") + path.string() + ": " + error.what());
      check->finish(LibraryFileCheck::State::Failed);
      check->release();
      return;
    }
    if (!damage) {
      check->finish(LibraryFileCheck::State::Sound);
      check->release();
      // The file is sound: closing the connection folds its log in again, as after any open.
      try {
        connection_.with([&](Connection& c) {
          if (c.number == checked) {
            sqlite3_db_config(c.db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
          }
        });
      } catch (const CoreError&) {
      }
      return;
    }
    // The writes that wait fail now; the file's write lock is held until a fresh library has
    // taken the connection's place, which the next requests read (the counts change, so the
    // front end reloads its list and menu).
    check->finish(LibraryFileCheck::State::Damaged);
    try {
      if (!connection_.with([&](Connection& c) {
            // A library that took the connection's place meanwhile (one moved to another
            // folder) stays.
            if (c.number != checked) return;
            sqlite3_db_config(c.db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            store(c, start_fresh(path, *damage));
          })) {
        log_warn("[library] library db connection lock poisoned");
      }
    } catch (const CoreError& error) {
      log_warn(std::string("[library] ") + error.what());
    }
    check->release();
  });
}

bool LibraryConnectionCell::wait_for_file_check() {
  const std::lock_guard lock(check_mutex_);
  if (check_thread_.joinable()) check_thread_.join();
  return !file_check_ || file_check_->state() == LibraryFileCheck::State::Sound;
}

LibraryConnectionCell::~LibraryConnectionCell() {
  if (check_thread_.joinable()) check_thread_.join();
  wait_for_log_fold();
}

namespace {

// A PASSIVE checkpoint of `file` on a connection of its own; a failure is logged and leaves the
// log to the next automatic checkpoint.
void fold_log_into(const std::string& file) noexcept {
  try {
    SqliteDb folder = SqliteDb::open(file, /*create=*/false);
    // Only the library connection folds the log as it closes.
    sqlite3_db_config(folder.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    folder.exec("PRAGMA synchronous = NORMAL;");
    sqlite3_wal_checkpoint_v2(folder.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } catch (const std::exception& error) {
    log_warn(std::string("[library] could not fold the log into the library: ") + error.what());
  }
}

}  // namespace

void LibraryConnectionCell::wait_for_log_fold() {
  const std::lock_guard lock(fold_mutex_);
  if (fold_done_.valid()) fold_done_.wait();
}

void LibraryConnectionCell::fold_log_beside() noexcept {
  try {
    locked([&](Connection& c) {
      const char* name = sqlite3_db_filename(c.db->handle(), "main");
      if (name == nullptr || *name == '\0') return;
      const std::lock_guard lock(fold_mutex_);
      if (fold_done_.valid()) fold_done_.wait();
      std::promise<void> done;
      fold_done_ = done.get_future();
      // Detached: the process-wide connection is never destroyed, so nothing would join it at
      // exit; its end is waited for through `fold_done_`, set once its connection is closed.
      std::thread([file = std::string(name), done = std::move(done)]() mutable {
        fold_log_into(file);
        done.set_value();
      }).detach();
    });
  } catch (const std::exception& error) {
    log_warn(std::string("[library] could not fold the log into the library: ") + error.what());
  }
}

void restart_grown_log(SqliteDb& db) noexcept {
  int frames = 0;
  int folded = 0;
  if (sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &folded) !=
      SQLITE_OK) {
    return;
  }
  if (frames < kGrownLogCheckpoints * kAutoCheckpointPages) return;
  // The readers' transactions are short: look again every millisecond rather than in the
  // growing steps of the busy time-out, which would hold the store up for longer than they do.
  sqlite3_busy_handler(
      db.handle(),
      [](void*, int tries) {
        if (tries >= kBusyTimeoutMs) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      nullptr);
  sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
}

LogFoldedBeside::LogFoldedBeside() {
  library_connection().with([&](SqliteDb& db) {
    // Replaces the automatic checkpoint's hook; it only notes how long the log has grown.
    sqlite3_wal_hook(
        db.handle(),
        [](void* self, sqlite3*, const char*, int frames) {
          static_cast<LogFoldedBeside*>(self)->frames_.store(frames, std::memory_order_relaxed);
          return SQLITE_OK;
        },
        this);
  });
}

LogFoldedBeside::~LogFoldedBeside() {
  wait();
  try {
    library_connection().with(
        [](SqliteDb& db) { sqlite3_wal_autocheckpoint(db.handle(), kAutoCheckpointPages); });
  } catch (const CoreError&) {
    // A connection opened meanwhile has the automatic checkpoint of its own.
  }
  // What was written while the last fold ran (the indexes a first store makes at its end) is
  // folded as well, so that the next transaction starts the log over as after the automatic
  // checkpoint; the store does not wait for it, which is mostly the disk's flush.
  library_connection().fold_log_beside();
}

void LogFoldedBeside::committed(SqliteDb& db, bool looked_on) {
  const int frames = frames_.load(std::memory_order_relaxed);
  if (looked_on && frames >= kGrownLogCheckpoints * kAutoCheckpointPages) {
    wait();
    restart_grown_log(db);
    return;
  }
  if (frames < kAutoCheckpointPages) return;
  const char* name = sqlite3_db_filename(db.handle(), "main");
  if (name == nullptr || *name == '\0') return;
  wait();
  frames_.store(0, std::memory_order_relaxed);
  fold_ = std::thread([file = std::string(name)] { fold_log_into(file); });
}

void LogFoldedBeside::wait() {
  if (fold_.joinable()) fold_.join();
}

namespace {

// Makes the empty songs table again with its paths made unique by kPathIndex instead of the
// table itself, with the triggers and indexes it had. False, leaving it as it is, for a table
// defined otherwise than by the first migration.
bool remake_songs_with_path_index(SqliteDb& db) {
  std::string table;
  {
    Statement statement =
        db.prepare("SELECT `sql` FROM `sqlite_master` WHERE `type` = 'table' AND `name` = 'songs'");
    if (!statement.step()) return false;
    table = statement.column_text(0);
  }
  const std::size_t at = table.find(kUniquePathColumn);
  if (at == std::string::npos || table.find(kUniquePathColumn, at + 1) != std::string::npos) {
    return false;
  }
  table.replace(at, kUniquePathColumn.size(), kPathColumn);
  db.exec("DROP TABLE `songs`");
  db.exec(table.c_str());
  db.exec(kPathIndex);
  // The table's triggers and indexes went with it.
  db.exec(kGenerationSchema);
  for (const std::string& statement : kListingIndexes) db.exec(statement.c_str());
  return true;
}

}  // namespace

bool defer_indexes(SqliteDb& db) {
  if (db.prepare("SELECT 1 FROM `songs` LIMIT 1").step()) return false;
  const bool path_deferred =
      !library_connection().importing() &&
      (!schema_holds(db, kTablePathIndex) || remake_songs_with_path_index(db));
  const auto drop = [&](const char* name) {
    db.exec(("DROP INDEX IF EXISTS `" + std::string(name) + "`").c_str());
  };
  for (const char* name : kDeferredIndexes) drop(name);
  if (path_deferred) drop(kPathIndexName);
  return true;
}

bool schema_holds(SqliteDb& db, const char* name) {
  CachedStatement statement = db.cached("SELECT 1 FROM `sqlite_master` WHERE `name` = ?");
  statement->bind_text(1, name);
  return statement->step();
}

std::optional<std::string> songs_path_index(SqliteDb& db) {
  for (const char* name : {kTablePathIndex, kPathIndexName}) {
    if (schema_holds(db, name)) return name;
  }
  return std::nullopt;
}

namespace {

// Makes the songs' unique index of paths where the file has none, first merging the rows that
// share a path, each path's into one that keeps the work of all.
void make_path_index(SqliteDb& db) {
  if (songs_path_index(db)) return;
  try {
    db.exec(kPathIndex);
    return;
  } catch (const CoreError& error) {
    if ((error.database_code() & 0xff) != SQLITE_CONSTRAINT) throw;
  }
  // Songs that another program stored meanwhile under a path stored before: the index would
  // have refused them. What the user made of them meanwhile stays with the song of the path.
  const std::int64_t merged = merge_rows_of_shared_paths(db);
  log_warn("[library] " +
           (merged == 1
                ? std::string("a song stored a second time under its path was")
                : std::to_string(merged) + " songs stored a second time under their paths were") +
           " merged into the song of that path");
  db.exec(kPathIndex);
}

bool indexes_missing(SqliteDb& db) {
  if (!songs_path_index(db)) return true;
  for (const char* name : kDeferredIndexes) {
    if (!schema_holds(db, name)) return true;
  }
  return false;
}

}  // namespace

void with_paths_unique(SqliteDb& db, FunctionRef<void()> write) {
  make_path_index(db);
  write();
}

void make_missing_indexes(SqliteDb& db) {
  if (!indexes_missing(db)) return;
  // Building the indexes reads the table in order, and its sorters would otherwise sit beside a
  // long store's full page cache.
  use_long_store_cache(db, false);
  const auto pragma = [&](const char* sql) {
    Statement statement = db.prepare(sql);
    return statement.step() ? statement.column_int64(0) : 0;
  };
  if (pragma("PRAGMA page_count") * pragma("PRAGMA page_size") > kCacheBytes) {
    db.exec(kSortIndexCacheSetting);
  }
  try {
    in_transaction(db, [&] {
      make_path_index(db);
      for (const std::string& statement : kListingIndexes) {
        for (const char* name : kDeferredIndexes) {
          if (statement.find("`" + std::string(name) + "`") != std::string::npos) {
            db.exec(statement.c_str());
          }
        }
      }
    });
  } catch (const CoreError&) {
    db.exec(kCacheSetting);
    throw;
  }
  db.exec(kCacheSetting);
  malloc_trim(0);
}

void use_long_store_cache(SqliteDb& db, bool on) {
  db.exec(on ? kLongStoreCacheSetting : kCacheSetting);
  // The smaller cache frees its pages; the heap keeps them unless asked.
  if (!on) malloc_trim(0);
}

// Reader connections of one library file. A read takes an idle one or opens one, and gives it
// back when it ends; once the library connection is replaced, the idle ones are closed and the
// others as their reads end, so that no reader keeps the old file open for long.
class LibraryReaders {
 public:
  explicit LibraryReaders(std::string file) : file_(std::move(file)) {}

  SqliteDb take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        SqliteDb db = std::move(idle_.back());
        idle_.pop_back();
        return db;
      }
    }
    SqliteDb db = SqliteDb::open(file_, /*create=*/false);
    // Closing a reader must not fold the log into the file: that is the library connection's.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
    const int rc = register_search_normalize(db.handle());
    if (rc != SQLITE_OK) throw_sqlite_error(db.handle(), rc);
    db.exec("PRAGMA query_only = 1;");
    return db;
  }

  void give_back(SqliteDb db) {
    const std::lock_guard lock(mutex_);
    if (!retired_ && idle_.size() < kIdleReaders) idle_.push_back(std::move(db));
  }

  void retire() {
    std::vector<SqliteDb> closing;
    const std::lock_guard lock(mutex_);
    retired_ = true;
    closing.swap(idle_);
  }

 private:
  // Readers kept open between reads, at most: one for each kind of request that comes at once
  // (a page, its counts, a search, the meta poll).
  static constexpr std::size_t kIdleReaders = 4;

  const std::string file_;
  std::mutex mutex_;
  std::vector<SqliteDb> idle_;
  bool retired_ = false;
};

void LibraryConnectionCell::run_read(FunctionRef<void(SqliteDb&)> fn) {
  if (!is_initialized()) throw CoreError::message("init_library not called");
  reads_begun_.fetch_add(1, std::memory_order_acq_rel);
  std::shared_ptr<LibraryReaders> readers;
  {
    const std::lock_guard lock(readers_mutex_);
    readers = readers_;
  }
  if (!readers) {
    with(fn);
    return;
  }
  SqliteDb db = readers->take();
  // One read transaction, so that every statement of `fn` sees the same commit. A failure
  // closes the connection with whatever it was in the middle of.
  db.exec("BEGIN");
  try {
    fn(db);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  db.exec("COMMIT");
  readers->give_back(std::move(db));
}

void LibraryConnectionCell::init(SqliteDb db) {
  const std::lock_guard filling(fill_mutex_);
  if (filled_.load(std::memory_order_acquire)) {
    throw CoreError::message("library db already initialized");
  }
  fill(std::move(db));
}

void LibraryConnectionCell::store(Connection& c, SqliteDb db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  const std::string file = name != nullptr ? name : "";
  std::vector<ConnectionPartKind> kinds;
  {
    const std::lock_guard lock(readers_mutex_);
    kinds = kinds_;
  }
  std::vector<std::shared_ptr<ConnectionPart>> parts;
  parts.reserve(kinds.size());
  for (const ConnectionPartKind& kind : kinds) parts.push_back(kind.made_for(db, file));
  std::shared_ptr<LibraryReaders> readers;
  if (!file.empty()) readers = std::make_shared<LibraryReaders>(file);
  std::uint64_t number = 0;
  {
    const std::lock_guard lock(readers_mutex_);
    if (readers_) readers_->retire();
    readers_ = std::move(readers);
    parts_ = parts;
    number = ++stored_;
  }
  // A fold beside the old connection ends before it closes (which folds the log itself).
  wait_for_log_fold();
  // The old connection is closed before its parts go: their hooks may point there.
  c.db.reset();
  c.db.emplace(std::move(db));
  c.parts = std::move(parts);
  c.number = number;
}

void LibraryConnectionCell::register_part(ConnectionPartKind kind) {
  const std::lock_guard lock(readers_mutex_);
  for (const ConnectionPartKind& known : kinds_) {
    if (known.key == kind.key) return;
  }
  kinds_.push_back(std::move(kind));
}

std::shared_ptr<ConnectionPart> LibraryConnectionCell::part_of(const Connection& c,
                                                               const void* key) {
  const std::lock_guard lock(readers_mutex_);
  for (std::size_t i = 0; i < kinds_.size() && i < c.parts.size(); ++i) {
    if (kinds_[i].key == key) return c.parts[i];
  }
  return nullptr;
}

std::shared_ptr<ConnectionPart> LibraryConnectionCell::part(const void* key) {
  const std::lock_guard lock(readers_mutex_);
  for (std::size_t i = 0; i < kinds_.size() && i < parts_.size(); ++i) {
    if (kinds_[i].key == key) return parts_[i];
  }
  return nullptr;
}

void LibraryConnectionCell::long_store_began(std::size_t transaction_rows,
                                             FunctionRef<void(SqliteDb&)> fn) {
  locked([&](Connection& c) {
    fn(*c.db);
    for_each_part(c, [&](const ConnectionPartKind& kind, ConnectionPart& part) {
      if (kind.on_store_begin) kind.on_store_begin(part, *c.db, transaction_rows);
    });
  });
}

void LibraryConnectionCell::long_store_step(FunctionRef<void(SqliteDb&)> fn) {
  locked([&](Connection& c) {
    fn(*c.db);
    for_each_part(c, [&](const ConnectionPartKind& kind, ConnectionPart& part) {
      if (kind.on_store_step) kind.on_store_step(part, *c.db);
    });
  });
}

void LibraryConnectionCell::long_store_ended(FunctionRef<void(SqliteDb&)> fn) {
  locked([&](Connection& c) {
    for_each_part(c, [&](const ConnectionPartKind& kind, ConnectionPart& part) {
      if (kind.on_store_end) kind.on_store_end(part, *c.db);
    });
    fn(*c.db);
  });
}

void LibraryConnectionCell::long_store_left() {
  std::vector<ConnectionPartKind> kinds;
  std::vector<std::shared_ptr<ConnectionPart>> parts;
  {
    const std::lock_guard lock(readers_mutex_);
    kinds = kinds_;
    parts = parts_;
  }
  for (std::size_t i = 0; i < kinds.size() && i < parts.size(); ++i) {
    if (kinds[i].on_store_left) kinds[i].on_store_left(*parts[i]);
  }
}

void LibraryConnectionCell::for_each_part(
    const Connection& c, FunctionRef<void(const ConnectionPartKind&, ConnectionPart&)> fn) {
  std::vector<ConnectionPartKind> kinds;
  {
    const std::lock_guard lock(readers_mutex_);
    kinds = kinds_;
  }
  for (std::size_t i = 0; i < kinds.size() && i < c.parts.size(); ++i) fn(kinds[i], *c.parts[i]);
}

void LibraryConnectionCell::fill(SqliteDb db) {
  if (!connection_.with([&](Connection& c) { store(c, std::move(db)); })) {
    throw CoreError::poisoned("library db connection lock poisoned");
  }
  filled_.store(true, std::memory_order_release);
}

void LibraryConnectionCell::install(SqliteDb db) {
  if (!is_initialized()) {
    const std::lock_guard filling(fill_mutex_);
    if (filled_.load(std::memory_order_acquire)) {
      throw CoreError::message("failed initializing library db connection");
    }
    fill(std::move(db));
    return;
  }
  // The old connection is closed under the lock, before anyone may delete its files.
  if (!connection_.with([&](Connection& c) { store(c, std::move(db)); })) {
    throw CoreError::poisoned("library db connection lock poisoned");
  }
}

std::optional<std::int64_t> library_generation(SqliteDb& db) {
  // A file without the table (the open could not add it) has no generation.
  try {
    CachedStatement generation =
        db.cached("SELECT `value` FROM `library_generation` WHERE `id` = 1");
    if (!generation->step()) return std::nullopt;
    return generation->column_int64(0);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

namespace {

// The connection's triggers off for as long as it lives.
struct TriggersOff {
  explicit TriggersOff(sqlite3* handle) : handle(handle) {
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  }
  TriggersOff(const TriggersOff&) = delete;
  TriggersOff& operator=(const TriggersOff&) = delete;
  ~TriggersOff() { sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr); }
  sqlite3* handle;
};

std::int64_t single_number(SqliteDb& db, std::string_view sql, std::int64_t bound = 0) {
  CachedStatement statement = db.cached(sql);
  if (bound != 0) statement->bind_int64(1, bound);
  return statement->step() ? statement->column_int64(0) : 0;
}

}  // namespace

void with_generation_moved_once(SqliteDb& db, FunctionRef<void()> fn) {
  // A file without the generation has none to move on.
  if (!library_generation(db)) {
    const TriggersOff off(db.handle());
    fn();
    return;
  }
  // The new rows take ids above every stored one; they are logged together after the head.
  const std::int64_t last_id = single_number(db, "SELECT coalesce(max(`id`), 0) FROM `songs`");
  log_menu_change(db, MenuChangeKind::Head);
  const std::int64_t changes_before = sqlite3_total_changes64(db.handle());
  {
    const TriggersOff off(db.handle());
    fn();
  }
  const std::int64_t inserted = sqlite3_total_changes64(db.handle()) - changes_before;
  const std::int64_t logged =
      single_number(db, "SELECT coalesce(max(`seq`) - min(`seq`) + 1, 0) FROM `menu_changes`");
  const bool all_above =
      single_number(db, "SELECT count(*) FROM `songs` WHERE `id` > ?", last_id) == inserted;
  // A log longer than a menu would follow is not written: the menu is counted.
  if (!all_above || logged + inserted > static_cast<std::int64_t>(kMenuChangesFollowed)) {
    log_menu_change(db, MenuChangeKind::Recount);
    return;
  }
  CachedStatement rows = db.cached(
      "INSERT INTO `menu_changes` (`kind`, `sign`, `path`, `artist`, `album`, `analyzed`, "
      "`video`, `usdx`, `status`) SELECT 1, 1, `path`, `artist`, `album`, `is_analyzed` != 0, "
      "`is_video` != 0, `transcript_source` IS 'usdx', (SELECT `status` FROM `analysis_queue` "
      "WHERE `analysis_queue`.`file_hash` = `songs`.`file_hash`) FROM `songs` WHERE `id` > ? "
      "ORDER BY `id`");
  rows->bind_int64(1, last_id);
  rows->run();
}

void with_change_logged_once(SqliteDb& db, MenuChangeKind kind, FunctionRef<void()> fn) {
  if (!library_generation(db)) {
    fn();
    return;
  }
  log_menu_change(db, kind);
  const TriggersOff off(db.handle());
  fn();
}

void LibraryConnectionCell::note_clean_shutdown() noexcept {
  if (!is_initialized()) return;
  try {
    // A file the start did not wait to check is noted only once the check has found it sound.
    if (!wait_for_file_check()) return;
    // A broken lock notes nothing.
    connection_.with([this](Connection& c) {
      sqlite3* handle = c.db->handle();
      const char* name = sqlite3_db_filename(handle, "main");
      const std::string file = name != nullptr ? name : "";
      if (file.empty() || damage_reported(file)) return;
      const std::optional<std::int64_t> generation = library_generation(*c.db);
      bool menu_kept = false;
      for_each_part(c, [&](const ConnectionPartKind& kind, ConnectionPart& part) {
        if (kind.on_clean_end)
          menu_kept = kind.on_clean_end(part, *c.db, generation, file) || menu_kept;
      });
      // What no part keeps is not left for the next run to take up.
      if (!menu_kept) drop_kept_menu(file);
      // The kept menu shows the library as it ends: no change before it is needed any more.
      forget_menu_changes(*c.db);
      // A fold beside would keep the checkpoint below from folding the whole log.
      wait_for_log_fold();
      {
        // (busy, frames in the log, frames folded in): busy means a reader kept the log in use.
        CachedStatement checkpoint = c.db->cached("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!checkpoint->step() || checkpoint->column_int64(0) != 0) return;
      }
      write_clean_shutdown_note(file, menu_kept);
    });
  } catch (const std::exception& error) {
    log_warn(std::string("[library] could not note the clean end of the run: ") + error.what());
  }
}

void note_library_clean_shutdown() noexcept {
  library_connection().note_clean_shutdown();
}

LibraryConnectionCell& library_connection() {
  // Never destroyed: detached scan and import threads may still reach it while the process exits.
  static LibraryConnectionCell* const cell = new LibraryConnectionCell();
  return *cell;
}

std::uint64_t current_scan_generation() noexcept {
  return scan_generation.load();
}

std::uint64_t next_scan_generation() noexcept {
  return scan_generation.fetch_add(1) + 1;
}

}  // namespace quill::core
