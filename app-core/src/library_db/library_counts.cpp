#include "library_db/library_counts.hpp"

#include <string>

#include "core_error/core_error.hpp"
#include "library_db/connection.hpp"
#include "library_db/legacy_import.hpp"
#include "library_db/text.hpp"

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

std::uint64_t count_where(SqliteDb& db, const SongConditions& conditions) {
  std::string text = "SELECT COUNT(*) FROM `songs`";
  if (!conditions.empty()) {
    text += ' ';
    text += conditions.where_clause();
  }
  return count_of(db, text, conditions.values());
}

}  // namespace

SongsMeta query_songs_meta() {
  SongsMeta meta = with_library_connection([](SqliteDb& db) {
    SongsMeta m;
    {
      CachedStatement statement = db.cached(
          "SELECT `library_meta`.`folder`, `library_meta`.`scan_count` FROM `library_meta` "
          "WHERE (`library_meta`.`id` = ?) LIMIT ?");
      statement->bind_int64(1, 1);
      statement->bind_int64(2, 1);
      if (!statement->step()) {
        throw CoreError::other(SqliteError(SQLITE_NOTFOUND, "query returned no rows"));
      }
      m.folder = statement->column_text(0);
      const std::int64_t scan_count = statement->column_int64(1);
      m.count = scan_count < 0 ? 0 : static_cast<std::uint64_t>(scan_count);
    }
    const std::string by_video = "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` = ?)";
    const SqlValue zero = std::int64_t{0};
    const SqlValue one = std::int64_t{1};
    m.processed_count = count_of(db, "SELECT COUNT(*) FROM `songs`", {});
    m.songs_count = count_of(db, by_video, {&zero, 1});
    m.videos_count = count_of(db, by_video, {&one, 1});
    m.analyzed_count =
        count_of(db, "SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_analyzed` = ?)", {&one, 1});
    return m;
  });
  const LegacyImportProgress progress = legacy_import_progress();
  if (progress.running) {
    meta.count = progress.total;
    meta.processed_count = progress.done;
  }
  return meta;
}

SongsMeta load_songs_meta_or_default() {
  try {
    return query_songs_meta();
  } catch (const CoreError& error) {
    log_library(std::string("Failed to count songs: ") + error.what());
    return SongsMeta{};
  }
}

FilteredCounts count_filtered_songs(const LoadSongsParams& params,
                                    const std::optional<SearchTerms>& terms) {
  return with_library_connection([&](SqliteDb& db) {
    FilteredCounts counts;
    const SongConditions all = apply_library_filters(params.filters, terms, SongSelection::Any);
    if (all.empty()) {
      // The whole library: a count of the table and a range of idx_songs_is_analyzed.
      counts.total = count_where(db, all);
      SongConditions analyzed;
      analyzed.add("(`songs`.`is_analyzed` = ?)", {std::int64_t{1}});
      counts.analyzed = count_where(db, analyzed);
    } else {
      // The total and the analysed songs in one pass over the selected rows: COUNT(*) FILTER
      // (WHERE c) counts the rows of WHERE W for which c is true as well, the rows that SELECT
      // COUNT(*) ... WHERE (W AND c) counts; a single statement sees one state of the table, as
      // the two did under one hold of the lock. A search thus normalises each row once, not
      // twice. The FILTER's value comes first in the text, so it is bound first.
      CachedStatement statement = db.cached(
          "SELECT COUNT(*), COUNT(*) FILTER (WHERE (`songs`.`is_analyzed` = ?)) FROM `songs` " +
          all.where_clause());
      statement->bind_int64(1, 1);
      bind_sql_values(*statement, all.values(), 2);
      if (statement->step()) {  // an aggregate without GROUP BY always gives its row
        counts.total = non_negative(statement->column_int64(0));
        counts.analyzed = non_negative(statement->column_int64(1));
      }
    }
    // The busy songs are those whose file_hash is the key of a queue row that is queued or
    // analysing. As a semi-join over those few rows (each found through idx_songs_file_hash)
    // this selects the same songs as the per-song EXISTS of the filters: both compare the two
    // TEXT columns with "=" under BINARY collation, a song counts once either way, and a NULL
    // that IN may give in place of false excludes the song just as false does, since the test
    // is a plain term of the WHERE and never stands under NOT.
    SongConditions busy = apply_library_filters(params.filters, terms, SongSelection::Any);
    busy.add(
        "(`songs`.`file_hash` IN (SELECT `analysis_queue`.`file_hash` FROM `analysis_queue` "
        "WHERE (`analysis_queue`.`status` IN (?, ?))))",
        {"queued", "analyzing"});
    counts.busy = count_where(db, busy);
    return counts;
  });
}

}  // namespace quill::core
