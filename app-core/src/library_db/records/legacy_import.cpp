#include "library_db/records/legacy_import.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "blake3/blake3.hpp"
#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/text.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "song/library_listing.hpp"

namespace quill::core {

namespace {

constexpr std::size_t kImportBatch = 50;

std::atomic<bool> g_import_running{false};
std::atomic<std::uint64_t> g_import_total{0};
std::atomic<std::uint64_t> g_import_done{0};

std::filesystem::path backup_name(const std::filesystem::path& file) {
  std::filesystem::path renamed = file;
  renamed.replace_extension("json.bak");
  return renamed;
}

void rename_to_backup(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::rename(file, backup_name(file), ignored);
}

void log_warning(const std::string& message) {
  log_warn("[library] " + message);
}

bool is_plain_extension(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::int64_t as_scan_count(std::uint64_t count) {
  return count > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                       : static_cast<std::int64_t>(count);
}

void finish_import() {
  library_connection().note_import(false);
  g_import_running = false;
  g_import_running.notify_all();
}

std::vector<std::string> stored_paths() {
  return with_library_connection([](SqliteDb& db) {
    CachedStatement statement = db.cached("SELECT `songs`.`path` FROM `songs`");
    std::vector<std::string> paths;
    while (statement->step()) paths.push_back(statement->column_text(0));
    return paths;
  });
}

bool is_path_stored(const std::string& path) {
  return with_library_connection([&](SqliteDb& db) {
    CachedStatement statement =
        db.cached("SELECT COUNT(*) FROM `songs` WHERE (`songs`.`path` = ?)");
    statement->bind_text(1, path);
    return statement->step() && statement->column_int64(0) > 0;
  });
}

// Stores one song on its own, after its batch failed. Returns false, logged, when it cannot
// be stored and the library holds no song at its path either.
bool import_one(const Song& song) {
  const std::string path = display_path(song.path);
  try {
    insert_songs_batch(std::span(&song, 1));
    ++g_import_done;
    return true;
  } catch (const std::exception& error) {
    try {
      if (is_path_stored(path)) {
        // The store names this path twice: the first of them stands.
        log_warning("songs.json: " + path +
                    " not imported: the library already holds a song at this path");
        return true;
      }
    } catch (const std::exception&) {
    }
    log_warning("songs.json: " + path + " could not be imported: " + error.what());
    return false;
  }
}

void import_thread(SongsStore store, std::filesystem::path file) {
  std::uint64_t failed = 0;
  const std::span<const Song> songs(store.processed);
  for (std::size_t start = 0; start < songs.size(); start += kImportBatch) {
    const auto batch = songs.subspan(start, std::min(kImportBatch, songs.size() - start));
    try {
      insert_songs_batch(batch);
      g_import_done += batch.size();
    } catch (const CoreError& error) {
      // A library that cannot be written now (another program holds it for longer than the wait
      // for it, a full disk) would fail every song alike: the import stops.
      if (!is_row_failure(error)) {
        log_warning("songs.json: the import stopped after " + std::to_string(g_import_done) +
                    " of " + std::to_string(songs.size()) + " songs: " + error.what() +
                    "; the file is kept and the rest is imported at the next start");
        finish_import();
        return;
      }
      for (const Song& song : batch) {
        if (!import_one(song)) ++failed;
      }
    } catch (const std::exception&) {
      // A batch is stored whole or not at all: one bad song must not cost the others theirs.
      for (const Song& song : batch) {
        if (!import_one(song)) ++failed;
      }
    }
  }
  if (failed > 0) {
    log_warning("songs.json: " + std::to_string(failed) + " of " + std::to_string(songs.size()) +
                " songs could not be imported; the file is kept and they are tried again at "
                "the next start");
    finish_import();
    return;
  }
  rename_to_backup(file);
  log_info("[library] songs.json: " + std::to_string(songs.size()) + " songs imported; kept as " +
           backup_name(file).filename().string());
  finish_import();
}

// The songs of `store` still to import. A library that holds a song the store does not hold
// is never touched (absent). One that holds only songs of the store is an import that could
// not finish: what it lacks is imported now.
std::optional<std::vector<Song>> songs_to_import(SongsStore& store, std::int64_t stored) {
  if (stored == 0) return std::move(store.processed);
  if (store.processed.empty()) return std::nullopt;
  std::unordered_set<std::string> in_store;
  for (const Song& song : store.processed) in_store.insert(display_path(song.path));
  std::unordered_set<std::string> in_library;
  for (std::string& path : stored_paths()) {
    if (!in_store.contains(path)) return std::nullopt;
    in_library.insert(std::move(path));
  }
  std::vector<Song> missing;
  for (Song& song : store.processed) {
    if (!in_library.contains(display_path(song.path))) missing.push_back(std::move(song));
  }
  return missing;
}

}  // namespace

LegacyImportProgress legacy_import_progress() noexcept {
  return LegacyImportProgress{g_import_running.load(), g_import_total.load(), g_import_done.load()};
}

void wait_for_legacy_import() {
  while (g_import_running.load()) g_import_running.wait(true);
}

void migrate_legacy_songs_json() {
  const std::filesystem::path file = data_dir() / "songs.json";
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return;
  std::int64_t stored = 0;
  try {
    stored = with_library_connection([](SqliteDb& db) {
      CachedStatement statement = db.cached("SELECT COUNT(*) FROM `songs`");
      return statement->step() ? statement->column_int64(0) : 0;
    });
  } catch (const CoreError&) {
    return;
  }
  const std::optional<std::string> text = read_file(file);
  if (!text || !is_valid_utf8(*text)) {
    log_warning(file.string() + " cannot be imported: " +
                (text ? "it is not UTF-8 text" : "it cannot be read") + "; it is left as it is");
    return;
  }
  SongsStore store;
  try {
    store = read_songs_store_json(*text);
  } catch (const json::Error& e) {
    log_warning(file.string() + " cannot be imported: " + e.what() + "; it is left as it is");
    return;
  }
  std::optional<std::vector<Song>> songs;
  try {
    songs = songs_to_import(store, stored);
  } catch (const CoreError&) {
    return;
  }
  // A library that holds songs of its own is never overwritten by the old store.
  if (!songs) return;
  // Stored before the songs, and before this returns: start-up hands the folder to the settings
  // next. The label is a nicety; the songs matter.
  if (stored == 0 || !songs->empty()) {
    try {
      set_library_meta(store.folder, as_scan_count(store.count));
    } catch (const CoreError&) {
    }
  }
  if (songs->empty()) {
    rename_to_backup(file);
    return;
  }
  if (stored > 0) {
    log_info("[library] songs.json: resuming its import with the " + std::to_string(songs->size()) +
             " songs the library still lacks");
  }
  store.processed = std::move(*songs);
  g_import_running = true;
  library_connection().note_import(true);
  g_import_total = store.processed.size();
  g_import_done = 0;
  try {
    std::thread(import_thread, std::move(store), file).detach();
  } catch (const std::system_error&) {
    finish_import();
  }
}

void migrate_legacy_jellyfin_paths(const std::filesystem::path& songs_cache_dir) {
  struct Found {
    std::string file_hash;
    std::string payload;
  };
  const std::vector<Found> found = with_library_connection([](SqliteDb& db) {
    // Every start asks, and a million songs' payloads took seconds to read: the songs are found
    // through the path's index. The scheme matches in any case (as LIKE does), so the ranges are
    // those of a first letter J and j, each from its smallest spelling of the scheme to past
    // its largest; LIKE then keeps the paths within them that begin with the scheme.
    CachedStatement statement = db.cached(
        "SELECT `songs`.`file_hash`, `songs`.`payload` FROM `songs` "
        "WHERE (((`songs`.`path` >= ? AND `songs`.`path` < ?) OR "
        "(`songs`.`path` >= ? AND `songs`.`path` < ?)) AND (`songs`.`path` LIKE ?) AND "
        "(json_extract(`songs`.`payload`, ?) = ?))");
    statement->bind_text(1, "JELLYFIN://");
    statement->bind_text(2, "Jellyfin:/0");  // '0' follows '/'
    statement->bind_text(3, "jELLYFIN://");
    statement->bind_text(4, "jellyfin:/0");
    statement->bind_text(5, "jellyfin://%");
    statement->bind_text(6, "$.origin.kind");
    statement->bind_text(7, "jellyfin");
    std::vector<Found> rows;
    while (statement->step()) {
      rows.push_back({statement->column_text(0), statement->column_text(1)});
    }
    return rows;
  });
  if (found.empty()) return;

  struct Rewrite {
    std::string path;
    std::string payload;
    std::string file_hash;
  };
  std::vector<Rewrite> rewrites;
  const std::filesystem::path sources = songs_cache_dir / "sources";
  for (const Found& row : found) {
    Song song;
    try {
      song = read_song_json(row.payload);
    } catch (const json::Error&) {
      continue;
    }
    // Both the stored hash and the server's container name become part of a path: only a
    // well-formed hash and a plain extension may.
    if (!is_file_hash(row.file_hash)) continue;
    const auto* origin = song.origin.as<SongOrigin::Jellyfin>();
    const std::string extension =
        origin != nullptr && origin->container && is_plain_extension(*origin->container)
            ? *origin->container
            : "bin";
    song.path = sources / (row.file_hash + "." + extension);
    try {
      rewrites.push_back({display_path(song.path), write_song_json(song), row.file_hash});
    } catch (const json::Error&) {
      continue;
    }
  }
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      with_paths_unique(db, [&] {
        for (const Rewrite& rewrite : rewrites) {
          CachedStatement statement = db.cached(
              "UPDATE `songs` SET `path` = ?, `payload` = ? WHERE (`songs`.`file_hash` = ?)");
          statement->bind_text(1, rewrite.path);
          statement->bind_text(2, rewrite.payload);
          statement->bind_text(3, rewrite.file_hash);
          statement->run();
        }
      });
    });
  });
}

}  // namespace quill::core
