/*
 * Serves one page of the song listing from SQLite together with the totals shown beside it. A
 * request's search text is first reduced to terms, which go to both the page query and the counts
 * so that the two agree on what matches. The page query joins text fragments with `?` placeholders
 * and keeps the values in separate lists, so each value must be appended in the order in which its
 * placeholder appears. The outermost call turns a CoreError into a log line and an empty listing.
 */
#include "library_db/song_pages.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "core_error/core_error.hpp"
#include "library_db/connection.hpp"
#include "library_db/library_counts.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/song_records.hpp"
#include "library_db/text.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// A request may carry any unsigned 64-bit number; bound as it is, a value past the signed range
// would turn negative, and SQLite reads a negative LIMIT as "no limit".
std::int64_t clamp_to_int64(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The comparison is made unsigned, before the cast: 2^63 is above max and comes back as
  // 9223372036854775807, while 50 stays 50.
  return static_cast<std::int64_t>(value > max ? max : value);
}

// Builds the CASE expression that sorts songs by status. The first matching branch wins, so a song
// with a failed queue row ranks 10 whatever its transcript source is. The placeholders are filled
// from status_rank_values(), which must change in step with any branch added, removed or moved
// here.
std::string status_rank() {
  const std::string with_status = "(" + sql::queue_row_with_status() + ")";
  std::string text = "CASE";
  text += " WHEN " + with_status + " THEN (?)";  // analysing
  text += " WHEN " + with_status + " THEN (?)";  // failed
  // A song not yet analysed ranks 20 only without a queue row; with a queued one it falls through
  // to the next branch and ranks 30.
  text += " WHEN (((`songs`.`is_analyzed` = ?) AND  NOT (" + sql::any_queue_row() + "))) THEN (?)";
  text += " WHEN " + with_status + " THEN (?)";  // queued
  text += " WHEN ((`songs`.`transcript_source` = ?)) THEN (?)";
  // A missing source ranks with "generated" (41). It needs its own IS NULL test, as `=` is never
  // true for NULL.
  text +=
      " WHEN (((`songs`.`transcript_source` = ?) OR (`songs`.`transcript_source` IS NULL))) "
      "THEN (?)";
  text += " WHEN ((`songs`.`transcript_source` = ?)) THEN (?)";
  text += " WHEN ((`songs`.`transcript_source` = ?)) THEN (?)";
  text += " ELSE (?) END";
  return text;
}

// Pairs of compared value and resulting rank, in the branch order of status_rank(); the lone 44 at
// the end is for ELSE.
std::vector<SqlValue> status_rank_values() {
  return {
      "analyzing", std::int64_t{0},  "failed", std::int64_t{10}, std::int64_t{0}, std::int64_t{20},
      "queued",    std::int64_t{30}, "lyrics", std::int64_t{40}, "generated",     std::int64_t{41},
      "lrc",       std::int64_t{42}, "usdx",   std::int64_t{43}, std::int64_t{44}};
}

// Adds one sort key, less significant than those already there. `values` must follow the order of
// the placeholders in `term`.
void append_term(SqlOrder& order, std::string_view term, std::vector<SqlValue> values = {}) {
  if (!order.terms.empty()) order.terms += ", ";
  order.terms += term;
  for (auto& value : values) order.values.push_back(std::move(value));
}

}  // namespace

// An explicit, non-empty sort replaces the default order entirely, including the queue and
// playlist positions below.
SqlOrder order_songs(const LibraryMenuFilters& filters, const std::optional<SongSortList>& sort) {
  SqlOrder order;
  if (sort && !sort->empty()) {
    for (const SongSort& key : *sort) {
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
          // Fractions are cut off, so 200.2 and 200.9 seconds tie and the next key decides between
          // them.
          append_term(order, std::string("CAST(`songs`.`duration_secs` AS INTEGER)") + direction);
          break;
        case SongSortColumn::Status:
          append_term(order, status_rank() + direction, status_rank_values());
          break;
      }
    }
    // The id settles the remaining ties, which keeps songs from repeating or going missing between
    // pages. It follows the last key's direction: artist ascending then title descending ends in
    // id descending.
    append_term(order, sort->back().direction == SortDirection::Ascending ? "`songs`.`id` ASC"
                                                                          : "`songs`.`id` DESC");
    return order;
  }
  if (filters.query && *filters.query == "queued") {
    // Rows being analysed come first (0 before 1); the rowid term then orders the rest within each
    // group.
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

std::vector<Song> load_song_page(const LoadSongsParams& params,
                                 const std::optional<SearchTerms>& terms) {
  const SongConditions conditions =
      apply_library_filters(params.filters, terms, SongSelection::Any);
  const SqlOrder order = order_songs(params.filters, params.sort);
  std::string text = "SELECT `songs`.`payload` FROM `songs`";
  if (!conditions.empty()) text += " " + conditions.where_clause();
  text += " ORDER BY " + order.terms + " LIMIT ? OFFSET ?";
  return with_library_connection([&](SqliteDb& db) {
    CachedStatement statement = db.cached(text);
    // Parameters are numbered as they stand in the text: WHERE, ORDER BY, LIMIT, OFFSET. With
    // three condition values and two order values, take is bound at 6 and skip at 7.
    int next = bind_sql_values(*statement, conditions.values());
    next = bind_sql_values(*statement, order.values, next);
    statement->bind_int64(next, clamp_to_int64(params.take));
    statement->bind_int64(next + 1, clamp_to_int64(params.skip));
    std::vector<Song> songs;
    while (statement->step()) {
      songs.push_back(library_detail::decode_payload(statement->column_text(0)));
    }
    return songs;
  });
}

// Absent, blank and term-less searches all become nullopt, so callers need not handle an empty set
// of terms.
std::optional<SearchTerms> request_search_terms(const LoadSongsParams& params) {
  if (!params.search) return std::nullopt;
  const std::string_view search = trim_unicode_white_space(*params.search);
  if (search.empty()) return std::nullopt;
  SearchTerms terms = split_search_terms(search);
  if (terms.empty()) return std::nullopt;
  return terms;
}

SongsStore load_song_listing(const LoadSongsParams& params) {
  const LibraryMeta meta = load_library_meta();
  const std::optional<SearchTerms> terms = request_search_terms(params);
  std::vector<Song> page = load_song_page(params, terms);
  const FilteredCounts counts = count_filtered_songs(params, terms);
  return SongsStore{
      .count = static_cast<std::uint64_t>(meta.scan_count < 0 ? 0 : meta.scan_count),
      .folder = meta.folder,
      .processed = std::move(page),
      .processed_count = counts.total,
      .analyzed_count = counts.analyzed,
      .analysis_busy_count = counts.busy,
  };
}

// Only CoreError is caught here; other exceptions, such as std::bad_alloc, pass on to the caller.
SongsStore load_songs_page_or_empty(const LoadSongsParams& params) {
  try {
    return load_song_listing(params);
  } catch (const CoreError& error) {
    log_library(std::string("Failed to load songs: ") + error.what());
    return SongsStore{};
  }
}

}  // namespace quill::core
