#include "library_db/records/song_records.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/text.hpp"

namespace quill::core {

namespace library_detail {

std::vector<SongRow> rows_of_storable(std::span<const Song> songs) {
  std::vector<SongRow> rows;
  rows.reserve(songs.size());
  std::string skipped;
  for (const Song& song : songs) {
    // One file with an unrepresentable name must not cost the rest of its batch.
    if (std::optional<SongRow> row = storable_row(song, skipped)) {
      rows.push_back(std::move(*row));
    } else {
      log_library(skipped);
    }
  }
  return rows;
}

// How an insert meets a row whose path is stored already.
enum class OnStoredPath { Fail, Skip };

// The insert statement's text for one choice of optional columns (`present`: album art,
// language, transcript source), made once.
const std::string& insert_text(OnStoredPath on_stored, unsigned present) {
  static const std::array<std::string, 16> texts = [] {
    std::array<std::string, 16> made;
    for (unsigned choice = 0; choice < made.size(); ++choice) {
      // Absent optional columns are left out, so that they take their default NULL.
      std::string columns = "`path`, `file_hash`, `title`, `artist`, `album`, `duration_secs`";
      std::size_t count = 6;
      const auto add = [&](std::string_view column) {
        columns += ", ";
        columns += column;
        ++count;
      };
      if ((choice & 1u) != 0) add("`album_art_path`");
      add("`is_analyzed`");
      if ((choice & 2u) != 0) add("`language`");
      if ((choice & 4u) != 0) add("`transcript_source`");
      add("`is_video`");
      add("`payload`");
      made[choice] = std::string((choice & 8u) != 0 ? "INSERT OR IGNORE" : "INSERT") +
                     " INTO `songs` (" + columns + ") VALUES (" + placeholders(count) + ")";
    }
    return made;
  }();
  return texts[present | (on_stored == OnStoredPath::Skip ? 8u : 0u)];
}

void insert_row(SqliteDb& db, const SongRow& row, OnStoredPath on_stored) {
  const unsigned present =
      (row.album_art_path ? 1u : 0u) | (row.language ? 2u : 0u) | (row.transcript_source ? 4u : 0u);
  // The row's texts are bound without a copy: the borrow resets the statement before it ends.
  CachedStatement statement = db.cached(insert_text(on_stored, present));
  int at = 1;
  statement->bind_kept_text(at++, row.path);
  statement->bind_kept_text(at++, row.file_hash);
  statement->bind_kept_text(at++, row.title);
  statement->bind_kept_text(at++, row.artist);
  statement->bind_kept_text(at++, row.album);
  statement->bind_double(at++, row.duration_secs);
  if (row.album_art_path) statement->bind_kept_text(at++, *row.album_art_path);
  statement->bind_bool(at++, row.is_analyzed);
  if (row.language) statement->bind_kept_text(at++, *row.language);
  if (row.transcript_source) statement->bind_kept_text(at++, *row.transcript_source);
  statement->bind_bool(at++, row.is_video);
  statement->bind_kept_text(at++, row.payload);
  statement->run();
}

void insert_row(SqliteDb& db, const SongRow& row) {
  insert_row(db, row, OnStoredPath::Fail);
}

Song decode_payload(const std::string& payload) {
  try {
    return read_song_json(payload);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
}

}  // namespace library_detail

using namespace library_detail;

namespace {

// Binds the update columns shared by both updates, starting at `at`, in the given order.
void bind_update_columns(Statement& statement, const SongRow& row, int at) {
  statement.bind_text(at++, row.title);
  statement.bind_text(at++, row.artist);
  statement.bind_text(at++, row.album);
  statement.bind_double(at++, row.duration_secs);
  statement.bind_optional_text(at++, row.album_art_path);
  statement.bind_bool(at++, row.is_analyzed);
  statement.bind_optional_text(at++, row.language);
  statement.bind_optional_text(at++, row.transcript_source);
  statement.bind_bool(at++, row.is_video);
  statement.bind_text(at++, row.payload);
}

// Whether two songs are one item of their source: the same server item, or both local files.
bool same_item(const SongOrigin& a, const SongOrigin& b) {
  if (a.kind() != b.kind()) return false;
  return std::visit(
      [&](const auto& item) {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, SongOrigin::LocalFile>) {
          return true;
        } else {
          return std::get<Item>(b.item).item_id == item.item_id;
        }
      },
      a.item);
}

// `song` written into the row of another place with the same content (the same file in two
// folders, one download listed by two server items): the row keeps its own path and what its
// place gives it, its cover and its UltraStar files, and when it is another server item, that
// item's own entry (the fields a refresh takes from the server).
Song placed_at(Song song, std::string path, Song stored) {
  song.path = std::move(path);
  song.album_art_path = std::move(stored.album_art_path);
  song.usdx = std::move(stored.usdx);
  if (!same_item(song.origin, stored.origin)) {
    song.title = std::move(stored.title);
    song.artist = std::move(stored.artist);
    song.album = std::move(stored.album);
    song.duration_secs = stored.duration_secs;
    song.is_video = stored.is_video;
    song.origin = std::move(stored.origin);
  }
  return song;
}

// A row that a change written by hash rewrites: the row form of the change itself (`placed`
// empty) for the row at the song's own path, else the song as that row's place keeps it.
struct PlacedRow {
  std::int64_t id = 0;
  std::optional<SongRow> placed;
  bool own_item = true;  // the row is of the song's own item

  const SongRow& row(const SongRow& written) const { return placed ? *placed : written; }
};

// The rows of `file_hash`, each with what a change to `song` (in row form `row`) writes into it.
// A hash of several rows is read with each row's stored song, which tells its place; a row takes
// the change as it is only at the song's path and as the song's own item. Library lock held.
std::vector<PlacedRow> rows_of_hash(SqliteDb& db, std::string_view file_hash, const Song& song,
                                    const SongRow& row) {
  struct Stored {
    std::int64_t id;
    std::string path;
    std::string payload;
  };
  std::vector<Stored> stored;
  {
    CachedStatement statement = db.cached(
        "SELECT `songs`.`id`, `songs`.`path`, `songs`.`payload` FROM `songs` WHERE "
        "(`songs`.`file_hash` = ?) ORDER BY `songs`.`id`");
    statement->bind_text(1, file_hash);
    while (statement->step()) {
      stored.push_back(
          {statement->column_int64(0), statement->column_text(1), statement->column_text(2)});
    }
  }
  std::vector<PlacedRow> rows;
  rows.reserve(stored.size());
  for (Stored& at : stored) {
    PlacedRow placed{at.id, std::nullopt, true};
    if (stored.size() > 1 || at.path != row.path) {
      Song own = decode_payload(at.payload);
      placed.own_item = same_item(own.origin, song.origin);
      if (at.path != row.path || !placed.own_item) {
        placed.placed = song_to_row(placed_at(song, std::move(at.path), std::move(own)));
      }
    }
    rows.push_back(std::move(placed));
  }
  return rows;
}

}  // namespace

std::optional<SongRow> storable_row(const Song& song, std::string& skipped) {
  try {
    return song_to_row(song);
  } catch (const CoreError& error) {
    skipped = "Skipping song " + display_path(song.path) + ": " + error.what();
    return std::nullopt;
  }
}

void insert_songs(std::span<const Song> songs, std::uint64_t generation) {
  if (songs.empty() || current_scan_generation() != generation) return;
  insert_song_rows(rows_of_storable(songs), generation);
}

namespace {

void insert_rows_of_scan(std::span<const SongRow> rows, std::uint64_t generation,
                         OnStoredPath on_stored) {
  if (rows.empty() || current_scan_generation() != generation) return;
  with_library_connection([&](SqliteDb& db) {
    Transaction transaction(db);
    try {
      with_paths_unique(db, [&] {
        for (const SongRow& row : rows) {
          // A newer scan makes this one void: nothing of this call may stay.
          if (current_scan_generation() != generation) {
            transaction.rollback();
            return;
          }
          insert_row(db, row, on_stored);
        }
        if (current_scan_generation() != generation) {
          transaction.rollback();
          return;
        }
        transaction.commit();
      });
    } catch (...) {
      transaction.rollback();
      throw;
    }
  });
}

}  // namespace

void insert_song_rows(std::span<const SongRow> rows, std::uint64_t generation) {
  insert_rows_of_scan(rows, generation, OnStoredPath::Fail);
}

void insert_new_songs(std::span<const Song> songs, std::uint64_t generation) {
  if (songs.empty() || current_scan_generation() != generation) return;
  insert_rows_of_scan(rows_of_storable(songs), generation, OnStoredPath::Skip);
}

namespace {

// Rows in one transaction of a long store, at most: a scan made void or a failed commit loses no
// more, and the log holds no more than one such transaction.
constexpr std::size_t kLongStoreRows = 100'000;
// How long a long store's transaction lasts at least when readers look on: what they see is
// this much behind the store, and the store commits no more often than this for them.
constexpr std::chrono::milliseconds kFreshEnough{1000};

// Stores a batch inside a long store's transaction; an insert that fails for its own row
// (is_row_failure) takes back the batch's own rows only, and says so in the log. Any other
// failure (the library locked by another program, a full disk) is thrown: the caller rolls the
// whole transaction back, and none of its rows counts as stored. False once the scan generation
// has moved on: the caller rolls the transaction back.
//
// A store into an empty library logs each batch as a change the menu is counted for rather than
// row by row: there is no menu of songs to bring forward, the menu is counted once when next
// asked, and copying every new row into the log was a quarter of the store's work. Its batches
// take no savepoint: a savepoint copies every page that the batch changes for the first time
// since the savepoint began, and the rows of a batch bring their paths in no order, so that once
// the path's index outgrows a batch nearly each row's leaf of it was copied (the rows of the tenth
// tenth of a million songs, handed over round and round the artists, took twice as long to insert
// as the first tenth's, against 1.4 times without). A failing batch's rows are taken back by
// their ids instead: inside the transaction they are the only rows above the ids stored before.
bool store_batch(SqliteDb& db, std::span<const SongRow> rows, std::uint64_t generation,
                 bool into_empty_library) {
  // Inserts the rows in order, each followed by `after_row`; false, the rest left out, once
  // the scan generation has moved on.
  const auto insert_while_current = [&](FunctionRef<void()> after_row) {
    for (const SongRow& row : rows) {
      if (current_scan_generation() != generation) return false;
      insert_row(db, row, OnStoredPath::Fail);
      after_row();
    }
    return true;
  };
  const auto log_not_stored = [&](const CoreError& error) {
    log_library("A batch of " + std::to_string(rows.size()) +
                " songs was not stored: " + error.what());
  };
  bool current = true;
  if (into_empty_library) {
    std::optional<std::int64_t> first_id;
    std::int64_t last_id = 0;
    with_change_logged_once(db, MenuChangeKind::Recount, [&] {
      try {
        current = insert_while_current([&] {
          last_id = sqlite3_last_insert_rowid(db.handle());
          if (!first_id) first_id = last_id;
        });
      } catch (const CoreError& error) {
        if (!is_row_failure(error)) throw;
        // With the triggers still off, as the rows were stored.
        if (first_id) {
          CachedStatement remove =
              db.cached("DELETE FROM `songs` WHERE `songs`.`id` BETWEEN ? AND ?");
          remove->bind_int64(1, *first_id);
          remove->bind_int64(2, last_id);
          remove->run();
        }
        log_not_stored(error);
      }
    });
    return current;
  }
  db.exec("SAVEPOINT `batch`");
  try {
    with_generation_moved_once(db, [&] { current = insert_while_current([] {}); });
    if (!current) return false;
  } catch (const CoreError& error) {
    if (!is_row_failure(error)) throw;
    db.exec("ROLLBACK TO `batch`");
    log_not_stored(error);
  }
  db.exec("RELEASE `batch`");
  return true;
}

// For as long as a long store runs: the larger page cache, and the connection's parts told of
// each of its transactions (the listing index kept in line with each commit, its rows read back
// one by one rather than by a new build). Both as before when the store ends, however it ends.
struct LongStoreState {
  LongStoreState() {
    library_connection().long_store_began(kLongStoreRows,
                                          [](SqliteDb& db) { use_long_store_cache(db, true); });
  }
  LongStoreState(const LongStoreState&) = delete;
  LongStoreState& operator=(const LongStoreState&) = delete;
  ~LongStoreState() {
    try {
      library_connection().long_store_ended([](SqliteDb& db) { use_long_store_cache(db, false); });
    } catch (const CoreError&) {
      // The next open sets the cache again; a replaced connection has new parts.
    }
    library_connection().long_store_left();
  }
};

// A long store's failures, in the words of the scan that it stores for: of its rows, or of the
// indexes that it makes once they are stored.
CoreError songs_not_stored(const CoreError& error) {
  return CoreError::message("could not store the songs found: " + std::string(error.what()));
}

CoreError songs_not_indexed(const CoreError& error) {
  return CoreError::message("could not index the library's songs: " + std::string(error.what()));
}

// A long store into an empty songs table stores its rows without the indexes it defers
// (defer_indexes), and makes them once every row is stored (`make`); a store that fails makes
// them as it ends, and when that fails too, the next store or scan does. A store into a library
// that holds songs first makes any that an earlier first store could not, so that its rows meet
// unique paths.
class SortIndexesDeferred {
 public:
  // Throws CoreError when missing indexes cannot be made.
  SortIndexesDeferred() {
    with_library_connection([&](SqliteDb& db) {
      try {
        deferred_ = in_transaction(db, [&] { return defer_indexes(db); });
      } catch (const CoreError&) {
        // The store goes on with the indexes the file has.
      }
      if (deferred_) return;
      make_missing_indexes(db);
      use_long_store_cache(db, true);  // back for the rows
    });
  }
  SortIndexesDeferred(const SortIndexesDeferred&) = delete;
  SortIndexesDeferred& operator=(const SortIndexesDeferred&) = delete;
  // Whether the store began with no song stored (and made the deferred indexes wait).
  bool into_empty_library() const { return deferred_; }
  // Once every row is stored. Throws CoreError, the rows stored all the same.
  void make() {
    if (!std::exchange(deferred_, false)) return;
    with_library_connection([](SqliteDb& db) { make_missing_indexes(db); });
  }
  ~SortIndexesDeferred() {
    if (!deferred_) return;
    try {
      with_library_connection([](SqliteDb& db) { make_missing_indexes(db); });
    } catch (const CoreError&) {
      // The store's own failure is the one told.
    }
  }

 private:
  bool deferred_ = false;
};

// store_row_batches; `indexing` tells whether a failure comes from the indexes rather than from
// the rows.
void store_stream(std::uint64_t generation, RowBatches next, SpentRows spent, bool& indexing) {
  std::vector<SongRow> batch = next(true);
  if (batch.empty()) return;
  const auto give_back = [&] {
    spent(batch);
    batch.clear();
  };
  // Readers go to their own connections meanwhile: a transaction here holds the library for
  // up to kLongStoreRows rows.
  const LibraryConnectionCell::LongStore marked(library_connection());
  const LongStoreState state;
  // Waited for once the deferred indexes below are made: the last fold goes on beside them.
  LogFoldedBeside folding;
  // Made while readers still answer pages (marked above).
  indexing = true;
  SortIndexesDeferred deferred;
  indexing = false;
  while (!batch.empty()) {
    if (current_scan_generation() != generation) {
      give_back();
      batch = next(true);
      continue;
    }
    library_connection().long_store_step([&](SqliteDb& db) {
      // The log is folded before the transaction starts, so that it starts the log over.
      folding.wait();
      Transaction transaction(db);
      const std::uint64_t reads = library_connection().reads_begun();
      const auto began = std::chrono::steady_clock::now();
      bool committed = true;
      try {
        std::size_t stored = 0;
        for (;;) {
          if (!store_batch(db, batch, generation, deferred.into_empty_library())) {
            transaction.rollback();
            give_back();
            committed = false;
            break;
          }
          stored += batch.size();
          give_back();
          // Whoever waits for the library gets it after this batch. A page or the meta poll,
          // which read the last commit meanwhile, find the rows stored so far at their next
          // read once the transaction has lasted kFreshEnough.
          if (stored >= kLongStoreRows || library_connection().others_waiting() ||
              (library_connection().reads_begun() != reads &&
               std::chrono::steady_clock::now() - began >= kFreshEnough)) {
            break;
          }
          batch = next(false);
          if (batch.empty()) break;
        }
        if (committed) transaction.commit();
      } catch (...) {
        // The index kept for the searches still shows the last commit.
        transaction.rollback();
        throw;
      }
      if (committed) folding.committed(db, library_connection().reads_begun() != reads);
    });
    batch = next(true);
  }
  indexing = true;
  deferred.make();
}

}  // namespace

void make_missing_indexes() {
  try {
    with_library_connection([](SqliteDb& db) { make_missing_indexes(db); });
  } catch (const CoreError& error) {
    throw songs_not_indexed(error);
  }
}

void store_row_batches(std::uint64_t generation, RowBatches next) {
  store_row_batches(generation, next, [](std::vector<SongRow>&) {});
}

void store_row_batches(std::uint64_t generation, RowBatches next, SpentRows spent) {
  bool indexing = false;
  try {
    store_stream(generation, next, spent, indexing);
  } catch (const CoreError& error) {
    throw indexing ? songs_not_indexed(error) : songs_not_stored(error);
  }
}

void insert_songs_batch(std::span<const Song> songs) {
  if (songs.empty()) return;
  const std::vector<SongRow> rows = rows_of_storable(songs);
  if (rows.empty()) return;
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      with_paths_unique(db, [&] {
        for (const SongRow& row : rows) insert_row(db, row);
      });
    });
  });
}

void replace_all_songs(std::span<const Song> songs) {
  const std::vector<SongRow> rows = rows_of_storable(songs);
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      db.cached("DELETE FROM `songs`")->run();
      with_paths_unique(db, [&] {
        for (const SongRow& row : rows) insert_row(db, row);
      });
    });
  });
}

void update_song(std::string_view file_hash, const Song& song) {
  const SongRow row = song_to_row(song);
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      for (const PlacedRow& placed : rows_of_hash(db, file_hash, song, row)) {
        CachedStatement statement = db.cached(
            "UPDATE `songs` SET `title` = ?, `artist` = ?, `album` = ?, `duration_secs` = ?, "
            "`album_art_path` = ?, `is_analyzed` = ?, `language` = ?, `transcript_source` = ?, "
            "`is_video` = ?, `payload` = ? WHERE (`songs`.`id` = ?)");
        bind_update_columns(*statement, placed.row(row), 1);
        statement->bind_int64(11, placed.id);
        statement->run();
      }
    });
  });
}

void update_song_hash(std::string_view old_hash, std::string_view new_hash, const Song& song) {
  const SongRow row = song_to_row(song);
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      with_paths_unique(db, [&] {
        std::vector<PlacedRow> rows = rows_of_hash(db, old_hash, song, row);
        // The new path goes to the song's first row, and only while no other song holds it: a
        // second server item whose download has the same content as one moved before keeps its
        // own path, and finds the file by its hash.
        const auto first =
            std::find_if(rows.begin(), rows.end(), [](const PlacedRow& r) { return r.own_item; });
        if (first != rows.end() && first->placed) {
          CachedStatement held =
              db.cached("SELECT 1 FROM `songs` WHERE (`songs`.`path` = ?) AND (`songs`.`id` != ?)");
          held->bind_text(1, row.path);
          held->bind_int64(2, first->id);
          if (!held->step()) first->placed.reset();
        }
        for (const PlacedRow& placed : rows) {
          const SongRow& written = placed.row(row);
          CachedStatement statement = db.cached(
              "UPDATE `songs` SET `file_hash` = ?, `path` = ?, `title` = ?, `artist` = ?, "
              "`album` = ?, `duration_secs` = ?, `album_art_path` = ?, `is_analyzed` = ?, "
              "`language` = ?, `transcript_source` = ?, `is_video` = ?, `payload` = ? "
              "WHERE (`songs`.`id` = ?)");
          statement->bind_text(1, new_hash);
          statement->bind_text(2, written.path);
          bind_update_columns(*statement, written, 3);
          statement->bind_int64(13, placed.id);
          statement->run();
        }
        {
          CachedStatement statement =
              db.cached("DELETE FROM `analysis_queue` WHERE (`analysis_queue`.`file_hash` = ?)");
          statement->bind_text(1, new_hash);
          statement->run();
        }
        CachedStatement statement = db.cached(
            "UPDATE `analysis_queue` SET `file_hash` = ? WHERE (`analysis_queue`.`file_hash` = ?)");
        statement->bind_text(1, new_hash);
        statement->bind_text(2, old_hash);
        statement->run();
      });
    });
  });
}

std::optional<Song> get_song_by_hash(std::string_view file_hash) {
  return with_library_connection([&](SqliteDb& db) -> std::optional<Song> {
    CachedStatement statement =
        db.cached("SELECT `songs`.`payload` FROM `songs` WHERE (`songs`.`file_hash` = ?) LIMIT ?");
    statement->bind_text(1, file_hash);
    statement->bind_int64(2, 1);
    if (!statement->step()) return std::nullopt;
    return decode_payload(statement->column_text(0));
  });
}

std::vector<Song> get_songs_by_hashes(std::span<const std::string> file_hashes) {
  // Without duplicates, so that chunks never return one row twice.
  std::vector<std::string> hashes(file_hashes.begin(), file_hashes.end());
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return with_library_connection([&](SqliteDb& db) {
    std::vector<Song> songs;
    for (std::size_t start = 0; start < hashes.size(); start += kListChunk) {
      const std::size_t count = std::min(kListChunk, hashes.size() - start);
      Statement statement =
          db.prepare("SELECT `songs`.`payload` FROM `songs` WHERE (`songs`.`file_hash` IN (" +
                     placeholders(count) + "))");
      for (std::size_t i = 0; i < count; ++i) {
        statement.bind_text(static_cast<int>(i + 1), hashes[start + i]);
      }
      while (statement.step()) songs.push_back(decode_payload(statement.column_text(0)));
    }
    return songs;
  });
}

std::vector<Song> load_songs_by_hashes_or_empty(std::span<const std::string> file_hashes) {
  if (file_hashes.empty()) return {};
  try {
    return get_songs_by_hashes(file_hashes);
  } catch (const CoreError&) {
    return {};
  }
}

std::unordered_set<std::string> load_song_paths() {
  return with_library_connection([](SqliteDb& db) {
    CachedStatement statement = db.cached("SELECT `songs`.`path` FROM `songs`");
    std::unordered_set<std::string> paths;
    while (statement->step()) paths.insert(statement->column_text(0));
    return paths;
  });
}

void prune_missing_paths(std::span<const std::string> kept_paths,
                         std::span<const std::string> unseen_places) {
  // Made at the first stored row: a first scan finds none, and a set of every walked path is
  // most of its pruning's time.
  std::optional<std::unordered_set<std::string_view>> kept;
  // A song at an unseen place, or anywhere below it, may still be there.
  const auto under_unseen = [&](std::string_view path) {
    return std::any_of(unseen_places.begin(), unseen_places.end(), [&](const std::string& place) {
      return path.starts_with(place) &&
             (path.size() == place.size() || path[place.size()] == '/' || place.ends_with('/'));
    });
  };
  with_library_connection([&](SqliteDb& db) {
    // A NOT IN list cannot be split over statements, so the rows to delete are found here and
    // deleted by id in chunks, all in one transaction.
    in_transaction(db, [&] {
      std::vector<std::int64_t> doomed;
      {
        CachedStatement statement = db.cached("SELECT `songs`.`id`, `songs`.`path` FROM `songs`");
        while (statement->step()) {
          const std::string path = statement->column_text(1);
          if (!kept) kept.emplace(kept_paths.begin(), kept_paths.end());
          if (!kept->contains(path) && !under_unseen(path)) {
            doomed.push_back(statement->column_int64(0));
          }
        }
      }
      delete_song_ids(db, doomed);
    });
  });
}

}  // namespace quill::core
