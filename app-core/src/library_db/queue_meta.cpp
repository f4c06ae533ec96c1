/*
 * Reads and writes the analysis queue, one row per file hash, and the single library meta row. The
 * public functions each borrow the library connection for their own call and run cached statements
 * on it. Single and bulk saves go through the same upsert, so both treat an existing hash alike.
 * Clearing the queue also takes the kept menu, so that it can be told which change emptied the
 * queue.
 */
#include "library_db/queue_meta.hpp"

#include "core_error/core_error.hpp"
#include "library_db/connection.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kUpsertQueueEntry =
    "INSERT INTO `analysis_queue` (`file_hash`, `status`, `analyzing_pct`, `failed_message`) "
    "VALUES (?, ?, ?, ?) ON CONFLICT (`file_hash`) DO UPDATE SET "
    "`status` = `excluded`.`status`, `analyzing_pct` = `excluded`.`analyzing_pct`, "
    "`failed_message` = `excluded`.`failed_message`";

// All three value columns are overwritten on conflict, null included: a row at 40 percent saved
// again without a percentage ends with NULL, not 40. Callers must therefore pass the whole state,
// not just what changed.
void run_upsert(SqliteDb& db, std::string_view file_hash, std::string_view status,
                std::optional<std::int64_t> analyzing_pct,
                const std::optional<std::string>& failed_message) {
  CachedStatement statement = db.cached(kUpsertQueueEntry);
  statement->bind_text(1, file_hash);
  statement->bind_text(2, status);
  statement->bind_optional_int64(3, analyzing_pct);
  statement->bind_optional_text(4, failed_message);
  statement->run();
}

}  // namespace

void upsert_queue_entry(std::string_view file_hash, std::string_view status,
                        std::optional<std::int64_t> analyzing_pct,
                        const std::optional<std::string>& failed_message) {
  with_library_connection(
      [&](SqliteDb& db) { run_upsert(db, file_hash, status, analyzing_pct, failed_message); });
}

void save_queue_entries(std::span<const AnalysisQueueRow> rows) {
  with_library_connection([&](SqliteDb& db) {
    // One transaction covers all the rows. Rows are applied in order, so the last one wins when a
    // hash appears twice, and queue entries not named in `rows` stay.
    in_transaction(db, [&] {
      for (const AnalysisQueueRow& row : rows) {
        run_upsert(db, row.file_hash, row.status, row.analyzing_pct, row.failed_message);
      }
    });
  });
}

// A hash that is not queued matches no row, and the call then changes nothing.
void remove_queue_entry(std::string_view file_hash) {
  with_library_connection([&](SqliteDb& db) {
    CachedStatement statement =
        db.cached("DELETE FROM `analysis_queue` WHERE (`analysis_queue`.`file_hash` = ?)");
    statement->bind_text(1, file_hash);
    statement->run();
  });
}

void clear_analysis_queue() {
  library_connection().with_menu([](SqliteDb& db, const std::shared_ptr<KeptMenu>& menu) {
    // The generation is read on both sides of the delete, so the recorded pair spans just this
    // change. Nothing is recorded when either read gives no value or the two are equal.
    const std::optional<std::int64_t> before = library_generation(db);
    db.cached("DELETE FROM `analysis_queue`")->run();
    const std::optional<std::int64_t> after = library_generation(db);
    // The kept menu follows without a count: an empty queue clears its queue counts.
    if (before && after && before != after)
      menu->queue_cleared = KeptMenu::QueueCleared{*before, *after};
  });
}

// The query has no ORDER BY, so callers must not rely on the order of the rows.
std::vector<AnalysisQueueRow> load_analysis_queue_rows() {
  return with_library_connection([](SqliteDb& db) {
    CachedStatement statement = db.cached(
        "SELECT `analysis_queue`.`file_hash`, `analysis_queue`.`status`, "
        "`analysis_queue`.`analyzing_pct`, `analysis_queue`.`failed_message` "
        "FROM `analysis_queue`");
    std::vector<AnalysisQueueRow> rows;
    while (statement->step()) {
      rows.push_back(AnalysisQueueRow{statement->column_text(0), statement->column_text(1),
                                      statement->column_optional_int64(2),
                                      statement->column_optional_text(3)});
    }
    return rows;
  });
}

// This only updates the row with id 1. If that row is missing, nothing is stored and no error is
// raised here.
void set_library_meta(std::string_view folder, std::int64_t scan_count) {
  with_library_connection([&](SqliteDb& db) {
    CachedStatement statement = db.cached(
        "UPDATE `library_meta` SET `folder` = ?, `scan_count` = ? WHERE (`library_meta`.`id` = ?)");
    statement->bind_text(1, folder);
    statement->bind_int64(2, scan_count);
    statement->bind_int64(3, 1);
    statement->run();
  });
}

LibraryMeta read_library_meta(SqliteDb& db) {
  CachedStatement statement = db.cached(
      "SELECT `library_meta`.`folder`, `library_meta`.`scan_count` FROM `library_meta` "
      "WHERE (`library_meta`.`id` = ?) LIMIT ?");
  statement->bind_int64(1, 1);
  statement->bind_int64(2, 1);
  // A missing row is thrown as an error, so callers cannot mistake it for an empty folder with a
  // count of zero.
  if (!statement->step()) {
    throw CoreError::other(SqliteError(SQLITE_NOTFOUND, "query returned no rows"));
  }
  return LibraryMeta{statement->column_text(0), statement->column_int64(1)};
}

LibraryMeta load_library_meta() {
  return with_library_connection([](SqliteDb& db) { return read_library_meta(db); });
}

}  // namespace quill::core
