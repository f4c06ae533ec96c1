#pragma once

// The rules of a listing's search words and of its ranked sort keys, written once: the
// statements (song_filters.cpp) turn them into SQL and the listing index (listing_index.cpp,
// listing_data.cpp) applies them to its copy, so that both give the same songs in the same order.
// They live with the store because its schema holds an index of the status rank.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// The status of a song's queue row: the row whose file_hash equals the song's (file_hash is
// the queue's primary key, so there is at most one), or none.
enum class QueueStatus : std::uint8_t { None = 0, Queued = 1, Analysing = 2, Failed = 3 };

}  // namespace quill::core

namespace quill::core::song_keys {

// --- The status order: analysing, failed, not analysed, queued, then the analysed songs by
// transcript source. A song's queue row decides first; without one, whether it is analysed,
// then its transcript source.

using Rank = std::uint8_t;

struct QueueRank {
  QueueStatus status;
  std::string_view text;  // as stored in analysis_queue.status
  Rank rank;
};
inline constexpr QueueRank kQueueRanks[] = {
    {QueueStatus::Analysing, "analyzing", 0},
    {QueueStatus::Failed, "failed", 10},
    {QueueStatus::Queued, "queued", 30},
};

inline constexpr Rank kNotAnalysedRank = 20;

struct SourceRank {
  std::string_view source;
  Rank rank;
};
inline constexpr SourceRank kSourceRanks[] = {
    {"lyrics", 40},
    {"generated", 41},
    {"lrc", 42},
    {"usdx", 43},
};
inline constexpr Rank kNoSourceRank = 41;     // NULL ranks with "generated"
inline constexpr Rank kOtherSourceRank = 44;  // any source the table does not name

// The rank of a song with a queue row of `status`; none without a row.
constexpr std::optional<Rank> queue_rank(QueueStatus status) {
  for (const QueueRank& row : kQueueRanks) {
    if (row.status == status) return row.rank;
  }
  return std::nullopt;
}

// The rank of an analysed song without a queue row whose transcript source is `source`.
constexpr Rank source_rank(std::string_view source) {
  for (const SourceRank& row : kSourceRanks) {
    if (row.source == source) return row.rank;
  }
  return kOtherSourceRank;
}

// The busy-first order puts a song being analysed before one with any other queue row (songs
// without a row, NULL, come first of all).
inline constexpr Rank kBusyAnalysingRank = 0;
inline constexpr Rank kBusyOtherRank = 1;

constexpr Rank busy_rank(QueueStatus status) {
  return status == QueueStatus::Analysing ? kBusyAnalysingRank : kBusyOtherRank;
}

// The status rank of a row of `songs`, and its busy-first rank, as SQL expressions.
const std::string& status_rank_sql();
// The status rank of a row of `songs` without a queue row of a status, from its own columns,
// unqualified, so that an index can hold the expression (connection.cpp); SQLite matches it to
// an ORDER BY that writes it the same way. status_rank_sql ends with it.
const std::string& rank_without_queue_row_sql();
const std::string& busy_rank_sql();

// The duration as the duration order and its index compare it: whole seconds.
inline constexpr std::string_view kDurationKey = "CAST(`duration_secs` AS INTEGER)";

// --- Search: a search word (search_normalize'd) matches a song when it occurs in the
// normalised form of one of these texts.

enum class SearchedText : std::uint8_t { Title, Artist, Album, Path };

struct SearchedColumn {
  SearchedText text;
  std::string_view column;
};
inline constexpr SearchedColumn kSearchedColumns[] = {
    {SearchedText::Title, "`songs`.`title`"},
    {SearchedText::Artist, "`songs`.`artist`"},
    {SearchedText::Album, "`songs`.`album`"},
    {SearchedText::Path, "`songs`.`path`"},
};

// Whether a search word is looked for in `text`.
constexpr bool is_searched(SearchedText text) {
  for (const SearchedColumn& row : kSearchedColumns) {
    if (row.text == text) return true;
  }
  return false;
}

// The condition that one search word occurs in a searched text: two values per column, bound
// in order, the LIKE pattern ("%word%", the word escaped) and the escape character "\".
const std::string& search_word_sql();

}  // namespace quill::core::song_keys
