#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/store/sqlite.hpp"

namespace quill::core {

// One row of analysis_queue. `status` is "queued", "analyzing" or "failed"; the table refuses
// any other text.
struct AnalysisQueueRow {
  std::string file_hash;
  std::string status;
  std::optional<std::int64_t> analyzing_pct;
  std::optional<std::string> failed_message;

  friend bool operator==(const AnalysisQueueRow&, const AnalysisQueueRow&) = default;
};

// The one row of library_meta: the label of the source that synced last and its song count.
struct LibraryMeta {
  std::string folder;
  std::int64_t scan_count = 0;

  friend bool operator==(const LibraryMeta&, const LibraryMeta&) = default;
};

// Every function runs through with_library_connection: any thread, takes the library lock,
// throws CoreError.

// Inserts the hash's row or replaces its three other columns.
void upsert_queue_entry(std::string_view file_hash, std::string_view status,
                        std::optional<std::int64_t> analyzing_pct,
                        const std::optional<std::string>& failed_message);
// Upserts every row in one transaction; the first failure leaves the table as it was.
void save_queue_entries(std::span<const AnalysisQueueRow> rows);
// A hash without a row is no error.
void remove_queue_entry(std::string_view file_hash);
void clear_analysis_queue();
// Every row, in the order SQLite gives them.
std::vector<AnalysisQueueRow> load_analysis_queue_rows();

// Overwrites both fields of the meta row; without a row nothing changes.
void set_library_meta(std::string_view folder, std::int64_t scan_count);
// Throws the not-found error when the row is missing.
LibraryMeta load_library_meta();
// load_library_meta on `db`, for a caller that holds a connection already.
LibraryMeta read_library_meta(SqliteDb& db);

}  // namespace quill::core
