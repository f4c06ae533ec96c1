#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library_db/listing/filter_plan.hpp"
#include "library_db/store/sqlite.hpp"
#include "song/library_filters.hpp"

namespace quill::core {

// A value bound to one ? of a statement: booleans and numbers as integers, the rest as text.
using SqlValue = std::variant<std::int64_t, std::string>;

// Binds `values` to consecutive parameters from `first`; gives the next free index.
int bind_sql_values(Statement& statement, std::span<const SqlValue> values, int first = 1);

// The WHERE clause of a statement over `songs`, built one condition at a time: each further
// condition c turns the clause W into (W AND c). Values are kept in the order of their ?.
class SongConditions {
 public:
  void add(std::string_view condition, std::vector<SqlValue> values = {});
  bool empty() const noexcept { return joined_.empty(); }
  // "WHERE <conditions>", or the empty text without conditions.
  std::string where_clause() const;
  const std::vector<SqlValue>& values() const noexcept { return values_; }

 private:
  std::string joined_;
  std::vector<SqlValue> values_;
};

// The extra conditions a bulk operation adds after the filters, to keep only the songs it can
// act on. The values are fixed.
enum class SongSelection : std::uint8_t {
  Any = 0,              // song pages and counts
  Unanalysed = 1,       // not analysed
  Reconcilable = 2,     // not analysed, no UltraStar bundle, not queued or analysing
  InQueue = 3,          // queued or analysing
  Retranscribable = 4,  // analysed, transcript neither usdx nor lrc
  Reanalysable = 5,     // analysed, transcript not usdx
  WithoutBundle = 6,    // no UltraStar bundle
};

// The conditions that select the songs of `plan`, then those of the selection. Touches no
// database; any thread.
SongConditions apply_library_filters(const FilterPlan& plan, SongSelection selection);

// Adds the condition that the song's hash is among those of the queue rows with one of
// `statuses` (None in it is left out): in a WHERE clause the same as the queue row's existence,
// since no song's hash is NULL, and answered from the few queue rows through the index of the
// songs' hashes, as a count of every song wants it. The order of the rows SQLite then gives is
// another than the table's: for counts, or under an ORDER BY that ends with the id. With
// `member` false, the condition that it is not among them.
void add_queue_membership(SongConditions& conditions, QueueMask statuses, bool member = true);

// `text` with a backslash before every '%', '_' and '\', so that LIKE ... ESCAPE '\' matches
// those characters only literally.
std::string escape_like_pattern(std::string_view text);

// An ORDER BY clause (without the words ORDER BY) with its values.
struct SqlOrder {
  std::string terms;
  std::vector<SqlValue> values;
};

// How the order writes the status key: as it ranks every song, or as it ranks the songs without
// a queue row of a status (song_keys::rank_without_queue_row_sql), which an index of the songs
// holds.
enum class StatusRank : std::uint8_t { Any, WithoutQueueRow };

// The order of `plan`: one term per key. Without an Id key last, SQLite gives rows equal in
// every key in the order it reads them, which is rowid order for the plans these statements
// get (a walk of the table, or of an index whose entries end with the rowid).
SqlOrder song_order(const FilterPlan& plan, StatusRank status = StatusRank::Any);

// The file hashes of the selected songs, one per row (two rows of one content give the hash
// twice), in the order of plan_selection. Throws CoreError. Any thread; takes the library lock
// for its one statement.
std::vector<std::string> select_songs_by_filter(const LibraryMenuFilters& filters,
                                                SongSelection selection);

// Building blocks shared by the page, count and menu statements.
namespace sql {
// The select list of EXISTS subqueries over analysis_queue; it has no effect on their result.
inline constexpr std::string_view kQueueColumns =
    "`analysis_queue`.`file_hash`, `analysis_queue`.`rowid`, `analysis_queue`.`status`, "
    "`analysis_queue`.`analyzing_pct`, `analysis_queue`.`failed_message`";
// "EXISTS (... status IN (?))": a queue row with the one bound status.
std::string queue_row_with_status();
// "EXISTS (...)": any queue row of the song.
std::string any_queue_row();
// "EXISTS (... status IN (?, ?))": a queue row queued or analysing; bind "queued", "analyzing".
std::string queue_row_busy();
}  // namespace sql

}  // namespace quill::core
