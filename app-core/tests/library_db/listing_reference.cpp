/*
 * Answers listing requests with SQL built as text: a page of songs with its counts, and the
 * library-wide totals. listing_by_statement plans the filters, then joins the resulting conditions
 * and the order from order_by_statement into one SELECT. The SQL holds ? placeholders while the
 * values travel in separate lists, so both must be built in the same order. The library connection
 * must be installed before either reading function runs.
 */
#include "library_db/listing_reference.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "library_db/listing/song_pages.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::test {

namespace {

using core::SqlOrder;
using core::SqlValue;

// The first WHEN that matches wins, so queue state outranks the transcript source: a song with a
// failed queue row and lyrics gets 10, not 40. An unanalysed song counts as 20 only if it has no
// queue row. A missing transcript source ranks with "generated", at 41. Moving a branch changes
// ranks and also breaks the match with status_rank_values.
std::string status_rank() {
  const std::string with_status = "(" + core::sql::queue_row_with_status() + ")";
  std::string text = "CASE";
  text += " WHEN " + with_status + " THEN (?)";  // analysing
  text += " WHEN " + with_status + " THEN (?)";  // failed
  text += " WHEN (((`songs`.`is_analyzed` = ?) AND  NOT (" + core::sql::any_queue_row() +
          "))) THEN (?)";
  text += " WHEN " + with_status + " THEN (?)";  // queued
  text += " WHEN ((`songs`.`transcript_source` = ?)) THEN (?)";
  text +=
      " WHEN (((`songs`.`transcript_source` = ?) OR (`songs`.`transcript_source` IS NULL))) "
      "THEN (?)";
  text += " WHEN ((`songs`.`transcript_source` = ?)) THEN (?)";
  text += " WHEN ((`songs`.`transcript_source` = ?)) THEN (?)";
  text += " ELSE (?) END";
  return text;
}

// One match value and one rank for each WHEN, in the order status_rank writes them, then 44 for
// the ELSE. A branch added there needs its pair at the same place here, or the values after it
// bind to the wrong placeholders.
std::vector<SqlValue> status_rank_values() {
  return {
      "analyzing", std::int64_t{0},  "failed", std::int64_t{10}, std::int64_t{0}, std::int64_t{20},
      "queued",    std::int64_t{30}, "lyrics", std::int64_t{40}, "generated",     std::int64_t{41},
      "lrc",       std::int64_t{42}, "usdx",   std::int64_t{43}, std::int64_t{44}};
}

// Adds a term together with its values, so the values stay in the order of the placeholders in the
// finished text.
void append_term(SqlOrder& order, std::string_view term, std::vector<SqlValue> values = {}) {
  if (!order.terms.empty()) order.terms += ", ";
  order.terms += term;
  for (auto& value : values) order.values.push_back(std::move(value));
}

// SQLite takes LIMIT and OFFSET as signed 64-bit numbers. Without the cap, a skip of 2^64 - 1
// would turn into -1, which SQLite treats as offset 0, and the first page would come back instead
// of an empty one.
std::int64_t clamp(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > max ? max : value);
}

}  // namespace

SqlOrder order_by_statement(const core::LibraryMenuFilters& filters,
                            const std::optional<core::SongSortList>& sort) {
  using core::SongSortColumn;
  using core::SortDirection;
  SqlOrder order;
  // An empty sort list counts as no sort. A list with keys replaces the default order entirely,
  // including the queue and playlist terms below.
  if (sort && !sort->empty()) {
    for (const core::SongSort& key : *sort) {
      const char* direction = key.direction == SortDirection::Ascending ? " ASC" : " DESC";
      switch (key.column) {
        case SongSortColumn::Title:
          append_term(order, std::string("`songs`.`title` COLLATE NOCASE") + direction);
          break;
        case SongSortColumn::Artist:
          append_term(order, std::string("`songs`.`artist` COLLATE NOCASE") + direction);
          break;
        case SongSortColumn::Album:
          append_term(order, std::string("`songs`.`album` COLLATE NOCASE") + direction);
          break;
        case SongSortColumn::Duration:
          // The cast drops the fraction, so 60.0 and 60.5 tie and the next key decides between
          // them.
          append_term(order, std::string("CAST(`songs`.`duration_secs` AS INTEGER)") + direction);
          break;
        case SongSortColumn::Status:
          append_term(order, status_rank() + direction, status_rank_values());
          break;
      }
    }
    // The id settles ties, so that pages with different offsets neither repeat nor lose a song. It
    // follows the direction of the last key: title ascending, then artist descending, ends with id
    // descending.
    append_term(order, sort->back().direction == SortDirection::Ascending ? "`songs`.`id` ASC"
                                                                          : "`songs`.`id` DESC");
    return order;
  }
  // Songs being analysed get 0 and other queued ones 1, so the former come first; within each
  // group the queue's rowid decides. A playlist filter can add its term after these two.
  if (filters.query && *filters.query == "queued") {
    append_term(order,
                "(SELECT CASE WHEN ((`analysis_queue`.`status` = ?)) THEN (?) ELSE (?) END FROM "
                "`analysis_queue` WHERE (`analysis_queue`.`file_hash` = `songs`.`file_hash`) "
                "LIMIT ?) ASC",
                {"analyzing", std::int64_t{0}, std::int64_t{1}, std::int64_t{1}});
    append_term(order,
                "(SELECT `analysis_queue`.`rowid` FROM `analysis_queue` WHERE "
                "(`analysis_queue`.`file_hash` = `songs`.`file_hash`) LIMIT ?) ASC",
                {std::int64_t{1}});
  }
  if (filters.playlist && !filters.playlist->empty()) {
    append_term(order,
                "(SELECT `playlist_songs`.`position` FROM `playlist_songs` WHERE "
                "((`playlist_songs`.`song_id` = `songs`.`id`) AND "
                "(`playlist_songs`.`playlist_id` = ?)) LIMIT ?) ASC",
                {*filters.playlist, std::int64_t{1}});
  }
  append_term(order, "`songs`.`artist` COLLATE NOCASE ASC");
  append_term(order, "`songs`.`title` COLLATE NOCASE ASC");
  return order;
}

core::SongsStore listing_by_statement(const core::LoadSongsParams& params) {
  const core::LibraryMeta meta = core::load_library_meta();
  const std::optional<core::SearchTerms> terms = core::request_search_terms(params);
  const core::FilterPlan plan =
      core::plan_listing(params.filters, terms.value_or(core::SearchTerms{}), params.sort);
  const core::SongConditions conditions =
      core::apply_library_filters(plan, core::SongSelection::Any);
  const SqlOrder order = order_by_statement(params.filters, params.sort);
  std::string page = "SELECT `songs`.`payload` FROM `songs`";
  if (!conditions.empty()) page += " " + conditions.where_clause();
  page += " ORDER BY " + order.terms + " LIMIT ? OFFSET ?";
  core::SongsStore store;
  // A negative scan count becomes 0 here, since a direct cast to unsigned would give a huge
  // number.
  store.count = static_cast<std::uint64_t>(meta.scan_count < 0 ? 0 : meta.scan_count);
  store.folder = meta.folder;
  core::with_library_connection([&](core::SqliteDb& db) {
    core::Statement statement = db.prepare(page);
    // Placeholders are numbered from left to right through the statement: WHERE values, ORDER BY
    // values, then take and skip. Each bind_sql_values call returns the index where the next group
    // starts.
    int next = core::bind_sql_values(statement, conditions.values());
    next = core::bind_sql_values(statement, order.values, next);
    statement.bind_int64(next, clamp(params.take));
    statement.bind_int64(next + 1, clamp(params.skip));
    while (statement.step()) {
      store.processed.push_back(core::library_detail::decode_payload(statement.column_text(0)));
    }
  });
  const auto count = [&](const char* extra, std::vector<SqlValue> values) {
    // The conditions are built anew for each count, so the extra one for analysed songs doesn't
    // carry over into the busy count. Take and skip play no part, so the counts cover the whole
    // filtered listing.
    core::SongConditions c = core::apply_library_filters(plan, core::SongSelection::Any);
    if (extra != nullptr) c.add(extra, std::move(values));
    return core::with_library_connection([&](core::SqliteDb& db) {
      core::Statement statement = db.prepare("SELECT COUNT(*) FROM `songs` " + c.where_clause());
      core::bind_sql_values(statement, c.values());
      statement.step();
      return static_cast<std::uint64_t>(statement.column_int64(0));
    });
  };
  store.processed_count = count(nullptr, {});
  store.analyzed_count = count("(`songs`.`is_analyzed` = ?)", {std::int64_t{1}});
  const std::string busy = core::sql::queue_row_busy();
  store.analysis_busy_count = count(busy.c_str(), {"queued", "analyzing"});
  return store;
}

core::SongsMeta songs_meta_by_statement() {
  const core::LibraryMeta meta = core::load_library_meta();
  core::SongsMeta out;
  out.folder = meta.folder;
  out.count = static_cast<std::uint64_t>(meta.scan_count < 0 ? 0 : meta.scan_count);
  const auto count = [](const char* sql) {
    return core::with_library_connection([&](core::SqliteDb& db) {
      core::Statement statement = db.prepare(sql);
      // COUNT(*) without GROUP BY gives exactly one row, with 0 for an empty table, so a single
      // step is enough.
      statement.step();
      return static_cast<std::uint64_t>(statement.column_int64(0));
    });
  };
  out.processed_count = count("SELECT COUNT(*) FROM songs");
  out.songs_count = count("SELECT COUNT(*) FROM songs WHERE is_video = 0");
  out.videos_count = count("SELECT COUNT(*) FROM songs WHERE is_video = 1");
  out.analyzed_count = count("SELECT COUNT(*) FROM songs WHERE is_analyzed = 1");
  return out;
}

}  // namespace quill::test
