#include "library_db/connection.hpp"

#include <system_error>

#include "config/config_file.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/search_normalize.hpp"
#include "library_db/text.hpp"

namespace quill::core {

namespace {

constexpr const char* kConnectionSettings =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA cache_size = -64000;"
    "PRAGMA mmap_size = 268435456;";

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

// Indexes for the listing: counts by the analysed and the video flag, pages sorted by title.
// They live outside the versioned migrations: every version of the program opens a file that
// has them or lacks them alike, and each open adds any that are missing.
constexpr const char* kListingIndexes[] = {
    "CREATE INDEX IF NOT EXISTS `idx_songs_is_analyzed` ON `songs` (`is_analyzed`)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_is_video` ON `songs` (`is_video`)",
    "CREATE INDEX IF NOT EXISTS `idx_songs_title` ON `songs` (`title` COLLATE NOCASE)",
};

// An index that cannot be made, on a file of another schema version whose songs table lacks the
// column, leaves every statement's result as it is, only slower: the open goes on without it.
void add_listing_indexes(SqliteDb& db) {
  for (const char* statement : kListingIndexes) {
    try {
      db.exec(statement);
    } catch (const CoreError&) {
    }
  }
}

int read_user_version(SqliteDb& db) {
  Statement statement = db.prepare("PRAGMA user_version");
  if (!statement.step()) return 0;
  return static_cast<int>(statement.column_int64(0));
}

// A migration and its version stamp commit together: a crash or a failing statement leaves the
// file at the version before, to be migrated again from the start at the next open.
void run_migration(SqliteDb& db, const char* batch) {
  in_transaction(db, [&] { db.exec(batch); });
}

std::atomic<std::uint64_t> g_scan_generation{0};

StoredLibraryFolder stored_library_folder() {
  const LibraryMeta meta = load_library_meta();
  return StoredLibraryFolder{meta.folder,
                             meta.scan_count > 0 ? static_cast<std::uint64_t>(meta.scan_count) : 0};
}

}  // namespace

std::string library_db_path_text(const std::filesystem::path& path) {
  std::optional<std::string> text = path_text(path);
  if (!text) throw CoreError::message("library db path cannot be represented as UTF-8");
  return std::move(*text);
}

SqliteDb open_library_db(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw CoreError::io(error);
  }
  const std::string text = library_db_path_text(path);
  SqliteDb db = SqliteDb::open(text, /*create=*/true);
  // From here on a failure closes `db` as the exception leaves.
  const int rc = register_search_normalize(db.handle());
  if (rc != SQLITE_OK) throw_sqlite_error(db.handle(), rc);
  db.exec(kConnectionSettings);
  const int version = read_user_version(db);
  if (version < 1) run_migration(db, kMigration1);
  if (version < kLibrarySchemaVersion) run_migration(db, kMigration2);
  add_listing_indexes(db);
  return db;
}

void LibraryConnectionCell::init(SqliteDb db) {
  const std::lock_guard fill(fill_mutex_);
  if (filled_.load(std::memory_order_acquire)) {
    throw CoreError::message("library db already initialized");
  }
  db_.emplace(std::move(db));
  filled_.store(true, std::memory_order_release);
}

void LibraryConnectionCell::install(SqliteDb db) {
  if (!is_initialized()) {
    const std::lock_guard fill(fill_mutex_);
    if (filled_.load(std::memory_order_acquire)) {
      throw CoreError::message("failed initializing library db connection");
    }
    db_.emplace(std::move(db));
    filled_.store(true, std::memory_order_release);
    return;
  }
  std::optional<SqliteDb> old;
  {
    const std::lock_guard lock(mutex_);
    if (poisoned_) throw CoreError::poisoned("library db connection lock poisoned");
    old = std::exchange(db_, std::move(db));
    // The old connection is closed under the lock, before anyone may delete its files.
    old.reset();
  }
}

LibraryConnectionCell& library_connection() {
  static LibraryConnectionCell cell;
  return cell;
}

void init_library_connection(SqliteDb db) {
  library_connection().init(std::move(db));
  set_stored_library_folder_lookup(&stored_library_folder);
}

void install_library_connection(SqliteDb db) {
  library_connection().install(std::move(db));
  set_stored_library_folder_lookup(&stored_library_folder);
}

std::uint64_t current_scan_generation() noexcept {
  return g_scan_generation.load();
}

std::uint64_t next_scan_generation() noexcept {
  return g_scan_generation.fetch_add(1) + 1;
}

}  // namespace quill::core
