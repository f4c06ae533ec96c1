#include "library_db/records/queue_meta.hpp"

#include "core_error/core_error.hpp"
#include "library_db/store/connection.hpp"

namespace quill::core {

namespace {

// An update, then an insert when there was no row: an insert over a row would move the library
// generation on unlogged (connection.cpp), and the menu would be counted again.
constexpr std::string_view kUpdateQueueEntry =
    "UPDATE `analysis_queue` SET `status` = ?2, `analyzing_pct` = ?3, `failed_message` = ?4 "
    "WHERE `file_hash` = ?1";
constexpr std::string_view kInsertQueueEntry =
    "INSERT INTO `analysis_queue` (`file_hash`, `status`, `analyzing_pct`, `failed_message`) "
    "VALUES (?1, ?2, ?3, ?4)";

void run_upsert(SqliteDb& db, std::string_view file_hash, std::string_view status,
                std::optional<std::int64_t> analyzing_pct,
                const std::optional<std::string>& failed_message) {
  const auto run = [&](std::string_view text) {
    CachedStatement statement = db.cached(text);
    statement->bind_text(1, file_hash);
    statement->bind_text(2, status);
    statement->bind_optional_int64(3, analyzing_pct);
    statement->bind_optional_text(4, failed_message);
    statement->run();
  };
  const auto upsert = [&] {
    run(kUpdateQueueEntry);
    if (sqlite3_changes(db.handle()) == 0) run(kInsertQueueEntry);
  };
  // The transaction holds the write lock from the update until the insert: no other program
  // inserts the row between them.
  if (db.in_transaction()) {
    upsert();
    return;
  }
  in_transaction(db, upsert);
}

}  // namespace

void upsert_queue_entry(std::string_view file_hash, std::string_view status,
                        std::optional<std::int64_t> analyzing_pct,
                        const std::optional<std::string>& failed_message) {
  with_library_connection(
      [&](SqliteDb& db) { run_upsert(db, file_hash, status, analyzing_pct, failed_message); });
}

// Rows stored at once beyond which the log of the menu's changes takes one entry that has the
// menu counted, instead of three or more for each row: a menu would not follow that many.
constexpr std::size_t kRowsLoggedOneByOne = kMenuChangesFollowed / 4;

void save_queue_entries(std::span<const AnalysisQueueRow> rows) {
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      const auto store = [&] {
        for (const AnalysisQueueRow& row : rows) {
          run_upsert(db, row.file_hash, row.status, row.analyzing_pct, row.failed_message);
        }
      };
      if (rows.size() > kRowsLoggedOneByOne) {
        with_change_logged_once(db, MenuChangeKind::Recount, store);
      } else {
        store();
      }
    });
  });
}

void remove_queue_entry(std::string_view file_hash) {
  with_library_connection([&](SqliteDb& db) {
    CachedStatement statement =
        db.cached("DELETE FROM `analysis_queue` WHERE (`analysis_queue`.`file_hash` = ?)");
    statement->bind_text(1, file_hash);
    statement->run();
  });
}

void clear_analysis_queue() {
  with_library_connection([](SqliteDb& db) {
    // An empty queue is not written: at the start the write would wait for the file's check.
    {
      CachedStatement any = db.cached("SELECT EXISTS (SELECT 1 FROM `analysis_queue`)");
      if (!any->step() || any->column_int64(0) == 0) return;
    }
    in_transaction(db, [&] {
      bool counted = false;
      {
        CachedStatement rows = db.cached(
            "SELECT EXISTS (SELECT 1 FROM `analysis_queue` WHERE `status` IS NOT 'failed')");
        counted = rows->step() && rows->column_int64(0) != 0;
      }
      const auto clear = [&] { db.cached("DELETE FROM `analysis_queue`")->run(); };
      // One entry in the log of the menu's changes for the whole queue, not three for each row;
      // none when no row counts in the menu.
      if (counted) {
        with_change_logged_once(db, MenuChangeKind::QueueEmptied, clear);
      } else {
        clear();
      }
    });
  });
}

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
  if (!statement->step()) {
    throw CoreError::database(SQLITE_NOTFOUND, "query returned no rows");
  }
  return LibraryMeta{statement->column_text(0), statement->column_int64(1)};
}

LibraryMeta load_library_meta() {
  return with_library_connection([](SqliteDb& db) { return read_library_meta(db); });
}

}  // namespace quill::core
