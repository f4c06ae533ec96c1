/*
 * Turns a filter plan into SQL over `songs`: the text holds only ? marks, and the values travel
 * beside it in the same order. The filters, queue statuses, search words and bulk selection append
 * their conditions to one SongConditions, and song_order builds the sort terms with values of
 * their own. Whoever runs the statement binds the condition values first and the order values
 * after them, as select_songs_by_filter does. A condition whose ? and values differ in number
 * shifts the values bound after it.
 */
#include "library_db/listing/song_filters.hpp"

#include <utility>

#include "library_db/store/connection.hpp"
#include "library_db/store/song_keys.hpp"

namespace quill::core {

namespace {

// A condition on the song's queue row, with `status_test` inside the subquery's WHERE.
std::string queue_exists(std::string_view status_test) {
  std::string text = "EXISTS (SELECT ";
  text += sql::kQueueColumns;
  text += " FROM `analysis_queue` WHERE ";
  if (status_test.empty()) {
    text += "(`analysis_queue`.`file_hash` = `songs`.`file_hash`))";
  } else {
    text += "((`analysis_queue`.`file_hash` = `songs`.`file_hash`) AND ";
    text += status_test;
    text += "))";
  }
  return text;
}

constexpr std::string_view kPlaylistMember =
    "EXISTS (SELECT `playlist_songs`.`playlist_id`, `playlist_songs`.`song_id`, "
    "`playlist_songs`.`position` FROM `playlist_songs` WHERE ((`playlist_songs`.`song_id` = "
    "`songs`.`id`) AND (`playlist_songs`.`playlist_id` = ?)))";
constexpr std::string_view kArtist = "(`songs`.`artist` = ?)";
constexpr std::string_view kAlbum = "(`songs`.`album` = ?)";
// instr gives the 1-based position of the first match, so with 1 as the second value this is a
// prefix test. Unlike LIKE it has no wildcards, so a folder named "100%_live" needs no escaping,
// and case counts.
constexpr std::string_view kFolder = "(instr(`songs`.`path`, ?) = ?)";
constexpr std::string_view kTranscriptSource = "(`songs`.`transcript_source` = ?)";
constexpr std::string_view kVideo = "(`songs`.`is_video` = ?)";
constexpr std::string_view kAnalysed = "(`songs`.`is_analyzed` = ?)";
// The JSON path is the bound value. json_extract gives NULL for a missing key and for a JSON null,
// so both count as having no bundle.
constexpr std::string_view kNoBundle = "(json_extract(`songs`.`payload`, ?) IS NULL)";
// For a NULL transcript_source, NOT IN and the != below give NULL rather than true, so such a song
// would not be selected.
constexpr std::string_view kNeitherUsdxNorLrc = "(`songs`.`transcript_source` NOT IN (?, ?))";
constexpr std::string_view kNotUsdx = "(`songs`.`transcript_source` != ?)";

void add_busy(SongConditions& c) {
  c.add(sql::queue_row_busy(), {"queued", "analyzing"});
}
// EXISTS is 0 or 1, not NULL, so the negation also keeps songs that have a failed row or no queue
// row at all.
void add_not_busy(SongConditions& c) {
  c.add(" NOT (" + sql::queue_row_busy() + ")", {"queued", "analyzing"});
}
void add_analysed(SongConditions& c, bool analysed) {
  c.add(kAnalysed, {std::int64_t{analysed ? 1 : 0}});
}
void add_no_bundle(SongConditions& c) {
  c.add(kNoBundle, {"$.usdx"});
}

// These conditions narrow the filters and don't replace them: Unanalysed on a plan that asks for
// analysed songs gives is_analyzed = 1 AND is_analyzed = 0, which selects nothing.
void add_selection(SongConditions& c, SongSelection selection) {
  switch (selection) {
    case SongSelection::Any:
      break;
    case SongSelection::Unanalysed:
      add_analysed(c, false);
      break;
    case SongSelection::Reconcilable:
      add_analysed(c, false);
      add_no_bundle(c);
      add_not_busy(c);
      break;
    case SongSelection::InQueue:
      add_busy(c);
      break;
    case SongSelection::Retranscribable:
      add_analysed(c, true);
      c.add(kNeitherUsdxNorLrc, {"usdx", "lrc"});
      break;
    case SongSelection::Reanalysable:
      add_analysed(c, true);
      c.add(kNotUsdx, {"usdx"});
      break;
    case SongSelection::WithoutBundle:
      add_no_bundle(c);
      break;
  }
}

}  // namespace

namespace sql {
std::string queue_row_with_status() {
  return queue_exists("(`analysis_queue`.`status` IN (?))");
}
std::string any_queue_row() {
  return queue_exists({});
}
std::string queue_row_busy() {
  return queue_exists("(`analysis_queue`.`status` IN (?, ?))");
}
}  // namespace sql

// SQLite numbers parameters from 1. Three values from index 1 take 1 to 3 and the result is 4,
// where the next group or a LIMIT continues.
int bind_sql_values(Statement& statement, std::span<const SqlValue> values, int first) {
  int index = first;
  for (const SqlValue& value : values) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      statement.bind_int64(index, *number);
    } else {
      statement.bind_text(index, std::get<std::string>(value));
    }
    ++index;
  }
  return index;
}

// Nests to the left: A, B, C become ((A AND B) AND C). The condition is inserted as it stands, so
// one with an OR at its top level must bring its own parentheses.
void SongConditions::add(std::string_view condition, std::vector<SqlValue> values) {
  if (joined_.empty()) {
    joined_ = condition;
  } else {
    std::string joined;
    // The 7 is the added text: two parentheses and the five characters of " AND ".
    joined.reserve(joined_.size() + condition.size() + 7);
    joined += '(';
    joined += joined_;
    joined += " AND ";
    joined += condition;
    joined += ')';
    joined_ = std::move(joined);
  }
  for (auto& value : values) values_.push_back(std::move(value));
}

std::string SongConditions::where_clause() const {
  return joined_.empty() ? std::string() : "WHERE " + joined_;
}

namespace {

// Indexed by the numeric value of QueueStatus, so the order here must follow the enum's.
// status_list does not look up None.
constexpr std::string_view kStatusText[] = {"", "queued", "analyzing", "failed"};

// "IN (?, ...)" with the statuses of `mask` other than None, their texts added to `values`.
std::string status_list(QueueMask mask, std::vector<SqlValue>& values) {
  // Queued and Failed give IN (?, ?) with "queued", "failed". A mask without row statuses gives IN
  // (), which SQLite accepts and finds false for every row.
  std::string list;
  for (const QueueStatus status :
       {QueueStatus::Queued, QueueStatus::Analysing, QueueStatus::Failed}) {
    if ((mask & queue_bit(status)) == 0) continue;
    list += list.empty() ? "?" : ", ?";
    values.emplace_back(std::string(kStatusText[static_cast<int>(status)]));
  }
  return "(`analysis_queue`.`status` IN (" + list + "))";
}

// The allowed statuses of the song's queue row: a row of one of them, or (None allowed) no row
// of one of the others.
void add_queue_condition(SongConditions& c, QueueMask mask) {
  constexpr QueueMask kRows = kAnyQueueStatus & ~queue_bit(QueueStatus::None);
  // Every status allowed means no restriction, so the clause leaves the queue table out.
  if (mask == kAnyQueueStatus) return;
  std::vector<SqlValue> values;
  if ((mask & queue_bit(QueueStatus::None)) == 0) {
    // A separate statement because status_list fills `values`: within the call below, the move
    // could be evaluated before the filling.
    const std::string statuses = status_list(mask, values);
    c.add(queue_exists(statuses), std::move(values));
  } else if ((mask & kRows) == 0) {
    c.add(" NOT (" + sql::any_queue_row() + ")");
  } else {
    // Lists the forbidden statuses: None with Failed becomes NOT EXISTS a row queued or analyzing,
    // which keeps songs with a failed row and songs without a row.
    const std::string statuses = status_list(kRows & ~mask, values);
    c.add(" NOT (" + queue_exists(statuses) + ")", std::move(values));
  }
}

// Each term is a condition of its own, so a song must match all of them. The term "50%" is bound
// as "%50\%%".
void match_search_terms(SongConditions& c, std::span<const std::string> terms) {
  for (const std::string& term : terms) {
    std::string pattern = "%";
    pattern += escape_like_pattern(term);
    pattern += '%';
    std::vector<SqlValue> values;
    // One pattern and one escape character per searched column, alternating; the ? of
    // search_word_sql must follow the same order and number.
    for (std::size_t i = 0; i < std::size(song_keys::kSearchedColumns); ++i) {
      values.emplace_back(pattern);
      values.emplace_back("\\");
    }
    c.add(song_keys::search_word_sql(), std::move(values));
  }
}

}  // namespace

SongConditions apply_library_filters(const FilterPlan& plan, SongSelection selection) {
  SongConditions c;
  // A constant false condition. The others are still added, so text and values stay in step.
  if (plan.selects_nothing) c.add("(0)");
  if (plan.playlist) c.add(kPlaylistMember, {*plan.playlist});
  if (plan.artist) c.add(kArtist, {*plan.artist});
  if (plan.album) c.add(kAlbum, {*plan.album});
  if (plan.folder) c.add(kFolder, {*plan.folder, std::int64_t{1}});
  if (plan.transcript_source) c.add(kTranscriptSource, {*plan.transcript_source});
  if (plan.video) c.add(kVideo, {std::int64_t{1}});
  // Tests whether the filter is present, not its value: a present false asks for unanalysed songs.
  if (plan.analysed) add_analysed(c, *plan.analysed);
  add_queue_condition(c, plan.queue);
  match_search_terms(c, plan.terms);
  add_selection(c, selection);
  return c;
}

void add_queue_membership(SongConditions& conditions, QueueMask statuses, bool member) {
  std::vector<SqlValue> values;
  const std::string list = status_list(statuses, values);
  // With `member` false, a NULL file_hash among the listed queue rows would keep the negation from
  // being true for any song.
  conditions.add(
      std::string(member ? "(" : "(NOT ") +
          "(`songs`.`file_hash` IN (SELECT `analysis_queue`.`file_hash` FROM `analysis_queue` "
          "WHERE " +
          list + ")))",
      std::move(values));
}

// Works byte by byte: the three escaped characters are ASCII, so multi-byte UTF-8 characters pass
// through whole. The text a_b becomes a\_b.
std::string escape_like_pattern(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace {

// NULL for a song without a queue row; SQLite sorts NULL first ascending and last descending.
constexpr std::string_view kQueuePosition =
    "(SELECT `analysis_queue`.`rowid` FROM `analysis_queue` WHERE "
    "(`analysis_queue`.`file_hash` = `songs`.`file_hash`))";

constexpr std::string_view kPlaylistPosition =
    "(SELECT `playlist_songs`.`position` FROM `playlist_songs` WHERE "
    "((`playlist_songs`.`song_id` = `songs`.`id`) AND (`playlist_songs`.`playlist_id` = ?)) "
    "LIMIT ?)";

}  // namespace

SqlOrder song_order(const FilterPlan& plan, StatusRank status) {
  SqlOrder order;
  for (const SortKey& key : plan.order) {
    if (!order.terms.empty()) order.terms += ", ";
    switch (key.kind) {
      case SortKeyKind::Title:
        order.terms += "`songs`.`title` COLLATE NOCASE";
        break;
      case SortKeyKind::Artist:
        order.terms += "`songs`.`artist` COLLATE NOCASE";
        break;
      case SortKeyKind::Album:
        order.terms += "`songs`.`album` COLLATE NOCASE";
        break;
      case SortKeyKind::Duration:
        order.terms += song_keys::kDurationKey;
        break;
      // The second form fits only statements whose conditions exclude songs with a queue row, as
      // status_page_ids arranges.
      case SortKeyKind::Status:
        order.terms += status == StatusRank::Any ? song_keys::status_rank_sql()
                                                 : song_keys::rank_without_queue_row_sql();
        break;
      case SortKeyKind::BusyFirst:
        order.terms += song_keys::busy_rank_sql();
        break;
      case SortKeyKind::QueuePosition:
        order.terms += kQueuePosition;
        break;
      case SortKeyKind::PlaylistPosition:
        order.terms += kPlaylistPosition;
        // Two values for the two ? of kPlaylistPosition, the playlist and its LIMIT. value_or
        // keeps the number right when the plan names no playlist.
        order.values.emplace_back(plan.playlist.value_or(""));
        order.values.emplace_back(std::int64_t{1});
        break;
      case SortKeyKind::Id:
        order.terms += "`songs`.`id`";
        break;
    }
    order.terms += key.descending ? " DESC" : " ASC";
  }
  return order;
}

std::vector<std::string> select_songs_by_filter(const LibraryMenuFilters& filters,
                                                SongSelection selection) {
  const FilterPlan plan = plan_selection(filters);
  const SongConditions conditions = apply_library_filters(plan, selection);
  const SqlOrder order = song_order(plan);
  std::string text = "SELECT `songs`.`file_hash` FROM `songs`";
  if (!conditions.empty()) {
    text += ' ';
    text += conditions.where_clause();
  }
  // Written unconditionally, so the plan must hold at least one sort key; with none the statement
  // would not parse.
  text += " ORDER BY ";
  text += order.terms;
  return with_library_connection([&](SqliteDb& db) {
    auto statement = db.cached(text);
    // The ? of WHERE come before those of ORDER BY in the text, so the order values start where
    // the condition values end.
    const int next = bind_sql_values(*statement, conditions.values());
    bind_sql_values(*statement, order.values, next);
    std::vector<std::string> hashes;
    while (statement->step()) hashes.push_back(statement->column_text(0));
    return hashes;
  });
}

}  // namespace quill::core
