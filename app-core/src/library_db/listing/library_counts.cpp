#include "library_db/listing/library_counts.hpp"

#include <memory>
#include <optional>
#include <string>

#include "core_error/core_error.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/records/legacy_import.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/text.hpp"

namespace quill::core {

namespace {

std::uint64_t non_negative(std::int64_t count) {
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::uint64_t count_of(SqliteDb& db, const std::string& text, std::span<const SqlValue> values) {
  CachedStatement statement = db.cached(text);
  bind_sql_values(*statement, values);
  if (!statement->step()) return 0;  // COUNT(*) always gives a row
  return non_negative(statement->column_int64(0));
}

// The meta row's label and song count.
void read_meta_row(SqliteDb& db, SongsMeta& m) {
  const LibraryMeta row = read_library_meta(db);
  m.folder = row.folder;
  m.count = non_negative(row.scan_count);
}

// The four library-wide counts, read from the table. The songs with is_video 0, nearly all of
// them, are counted as those left by the others: a value below or above 0 (which takes in the
// texts) or none. Those are short ranges of the is_video index, where is_video = 0 would walk
// nearly all of it.
void count_on_table(SqliteDb& db, SongsMeta& m) {
  const SqlValue zero = std::int64_t{0};
  const SqlValue one = std::int64_t{1};
  m.processed_count = count_of(db, "SELECT COUNT(*) FROM `songs`", {});
  const std::uint64_t other =
      count_of(db, "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` > ?)", {&zero, 1}) +
      count_of(db, "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` < ?)", {&zero, 1}) +
      count_of(db, "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` IS NULL)", {});
  m.songs_count = m.processed_count > other ? m.processed_count - other : 0;
  m.videos_count =
      count_of(db, "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` = ?)", {&one, 1});
  m.analyzed_count =
      count_of(db, "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_analyzed` = ?)", {&one, 1});
}

}  // namespace

SongsMeta query_songs_meta() {
  LibraryConnectionCell& cell = library_connection();
  // While a scan stores its songs, the poll reads the last commit on a connection of its own:
  // the listing index lags behind the store, and the library lock is the store's.
  std::optional<SongsMeta> meta = with_listing_unless_long_store(
      cell, [](SqliteDb& db, const std::shared_ptr<ListingIndex>& listing) {
        SongsMeta m;
        read_meta_row(db, m);
        // Once a listing has built the index, it holds the counts of the table as it stands
        // now; the poll then reads no song. Before that, the four counts run on the table.
        if (listing->refresh(db)) {
          if (const std::optional<LibraryTotals> totals = listing->totals()) {
            m.processed_count = totals->songs;
            m.songs_count = totals->audio;
            m.videos_count = totals->videos;
            m.analyzed_count = totals->analyzed;
            return m;
          }
        }
        count_on_table(db, m);
        return m;
      });
  if (!meta) {
    meta = cell.read([](SqliteDb& db) {
      SongsMeta m;
      read_meta_row(db, m);
      count_on_table(db, m);
      return m;
    });
  }
  const LegacyImportProgress progress = legacy_import_progress();
  if (progress.running) {
    meta->count = progress.total;
    meta->processed_count = progress.done;
  }
  return *meta;
}

SongsMeta load_songs_meta_or_default() {
  try {
    return query_songs_meta();
  } catch (const CoreError& error) {
    log_library(std::string("Failed to count songs: ") + error.what());
    return SongsMeta{};
  }
}

}  // namespace quill::core
