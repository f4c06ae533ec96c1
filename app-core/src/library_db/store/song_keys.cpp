/*
 * Turns the rank and column tables of song_keys.hpp into SQL text for ordering songs by status and
 * for testing a search word. Each expression is assembled on the first call of its public function
 * and kept for the life of the process, so later calls return the same string. The status rank
 * takes the rank without a queue row as its ELSE branch.
 */
#include "library_db/store/song_keys.hpp"

namespace quill::core::song_keys {

namespace {

constexpr std::string_view kQueueStatusOfSong =
    "(SELECT `analysis_queue`.`status` FROM `analysis_queue` WHERE "
    "(`analysis_queue`.`file_hash` = `songs`.`file_hash`))";

// Gives "CASE (status) WHEN 'analyzing' THEN 0 WHEN 'failed' THEN 10 WHEN 'queued' THEN 30 ELSE
// ... END". A song without a queue row has a NULL status, which equals no WHEN, so its own columns
// decide.
std::string make_status_rank_sql() {
  std::string sql = "CASE ";
  sql += kQueueStatusOfSong;
  for (const QueueRank& row : kQueueRanks) {
    sql += " WHEN '";
    sql += row.text;
    sql += "' THEN " + std::to_string(row.rank);
  }
  sql += " ELSE " + rank_without_queue_row_sql() + " END";
  return sql;
}

std::string make_rank_without_queue_row_sql() {
  std::string sql = "(CASE WHEN (`is_analyzed` = 0) THEN " + std::to_string(kNotAnalysedRank);
  sql += " WHEN (`transcript_source` IS NULL) THEN " + std::to_string(kNoSourceRank);
  // NULL is tested before these because it equals no source: it would otherwise fall to ELSE and
  // rank 44 instead of 41.
  for (const SourceRank& row : kSourceRanks) {
    sql += " WHEN (`transcript_source` = '";
    sql += row.source;
    sql += "') THEN " + std::to_string(row.rank);
  }
  sql += " ELSE " + std::to_string(kOtherSourceRank) + " END)";
  return sql;
}

std::string make_busy_rank_sql() {
  return "(SELECT CASE WHEN (`analysis_queue`.`status` = 'analyzing') THEN " +
         std::to_string(kBusyAnalysingRank) + " ELSE " + std::to_string(kBusyOtherRank) +
         " END FROM `analysis_queue` WHERE (`analysis_queue`.`file_hash` = `songs`.`file_hash`))";
}

// "((((a) OR (b)) OR (c)) OR (d))": each column's test in parentheses, each OR too.
std::string make_search_word_sql() {
  std::string sql;
  for (const SearchedColumn& row : kSearchedColumns) {
    std::string test = "(search_normalize(";
    test += row.column;
    test += ") LIKE ? ESCAPE ?)";
    sql = sql.empty() ? std::move(test) : "(" + sql + " OR " + test + ")";
  }
  return sql;
}

}  // namespace

const std::string& status_rank_sql() {
  static const std::string sql = make_status_rank_sql();
  return sql;
}

const std::string& rank_without_queue_row_sql() {
  static const std::string sql = make_rank_without_queue_row_sql();
  return sql;
}

const std::string& busy_rank_sql() {
  static const std::string sql = make_busy_rank_sql();
  return sql;
}

const std::string& search_word_sql() {
  static const std::string sql = make_search_word_sql();
  return sql;
}

}  // namespace quill::core::song_keys
