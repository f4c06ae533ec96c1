/*
 * Turns the song menu's filters into one SQL condition with `?` placeholders, and lists the file
 * hashes of the songs that meet it. SongConditions gathers the condition's text and its values
 * side by side, so the n-th value belongs to the n-th placeholder; every helper that adds text has
 * to add its values in the same order. select_songs_by_filter joins that condition with an
 * ordering, which may carry values of its own, and binds both sets under the library connection.
 */
#include "library_db/song_filters.hpp"

#include <utility>

#include "library_db/connection.hpp"
#include "library_db/search_normalize.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// An empty string counts as no filter, the same as an absent one.
bool counts(const std::optional<std::string>& field) {
  return field && !field->empty();
}

// A condition on the song's queue row, with `status_test` inside the subquery's WHERE.
std::string queue_exists(std::string_view status_test) {
  // A correlated subquery: it looks for a queue row with the hash of the outer query's song, so it
  // only works where `songs` is in scope. Placeholders inside `status_test` are left for the
  // caller to bind.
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
// True when the path begins with the folder's text, since instr counts from 1. Unlike LIKE it has
// no wildcards, so a `%` or `_` in a folder name needs no escaping.
constexpr std::string_view kFolder = "(instr(`songs`.`path`, ?) = ?)";
constexpr std::string_view kTranscriptSource = "(`songs`.`transcript_source` = ?)";
constexpr std::string_view kVideo = "(`songs`.`is_video` = ?)";
constexpr std::string_view kAnalysed = "(`songs`.`is_analyzed` = ?)";
constexpr std::string_view kNoBundle = "(json_extract(`songs`.`payload`, ?) IS NULL)";
constexpr std::string_view kNeitherUsdxNorLrc = "(`songs`.`transcript_source` NOT IN (?, ?))";
constexpr std::string_view kNotUsdx = "(`songs`.`transcript_source` != ?)";
// Takes eight values: the pattern and the escape character once for each of the four columns.
constexpr std::string_view kSearchTerm =
    "((((search_normalize(`songs`.`title`) LIKE ? ESCAPE ?) OR "
    "(search_normalize(`songs`.`artist`) LIKE ? ESCAPE ?)) OR "
    "(search_normalize(`songs`.`album`) LIKE ? ESCAPE ?)) OR "
    "(search_normalize(`songs`.`path`) LIKE ? ESCAPE ?))";

void add_busy(SongConditions& c) {
  c.add(sql::queue_row_busy(), {"queued", "analyzing"});
}
void add_not_busy(SongConditions& c) {
  c.add(" NOT (" + sql::queue_row_busy() + ")", {"queued", "analyzing"});
}
void add_analysed(SongConditions& c, bool analysed) {
  c.add(kAnalysed, {std::int64_t{analysed ? 1 : 0}});
}
void add_no_bundle(SongConditions& c) {
  c.add(kNoBundle, {"$.usdx"});
}

// Narrows further what the filters left. Reconcilable, for instance, adds three conditions whose
// values follow in order: 0, "$.usdx", "queued", "analyzing".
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

// Binds the values to consecutive placeholders from `first` and returns the next free index, so
// that a second list can go on from there: three values from 1 fill 1 to 3 and give 4.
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

// Joins with AND, bracketing what is there already: A, B, C become `((A AND B) AND C)`. The 7
// extra bytes are the two brackets and " AND ". A condition containing OR must bring its own
// brackets, as kSearchTerm does.
void SongConditions::add(std::string_view condition, std::vector<SqlValue> values) {
  if (joined_.empty()) {
    joined_ = condition;
  } else {
    std::string joined;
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

SongConditions apply_library_filters(const LibraryMenuFilters& filters,
                                     const std::optional<SearchTerms>& extra_terms,
                                     SongSelection selection) {
  SongConditions c;
  if (counts(filters.playlist)) c.add(kPlaylistMember, {*filters.playlist});
  if (counts(filters.artist)) {
    c.add(kArtist,
          {*filters.artist == "unknown_artist" ? std::string("Unknown Artist") : *filters.artist});
  }
  // An album may come with its artist in front, parted by the byte 0x1F: "A\x1FB" asks for artist
  // A and album B. The split is at the first such byte.
  if (counts(filters.album)) {
    const std::string& album = *filters.album;
    const auto separator = album.find('\x1F');
    if (album == "unknown_album") {
      c.add(kAlbum, {"Unknown Album"});
    } else if (separator != std::string::npos) {
      c.add(kArtist, {album.substr(0, separator)});
      c.add(kAlbum, {album.substr(separator + 1)});
    } else {
      c.add(kAlbum, {album});
    }
  }
  if (counts(filters.folder)) c.add(kFolder, {*filters.folder, std::int64_t{1}});
  // A query or status with none of the names below adds no condition, so it leaves the list as it
  // is.
  if (filters.query) {
    const std::string& query = *filters.query;
    if (query == "usdx") {
      c.add(kTranscriptSource, {"usdx"});
    } else if (query == "queued") {
      add_busy(c);
    } else if (query == "videos") {
      c.add(kVideo, {std::int64_t{1}});
    } else if (query == "analysed") {
      add_analysed(c, true);
    }
  }
  if (filters.status) {
    const std::string& status = *filters.status;
    if (status == "queued" || status == "analyzing" || status == "failed") {
      c.add(sql::queue_row_with_status(), {status});
    } else if (status == "analyzed") {
      add_analysed(c, true);
    } else if (status == "not_analyzed") {
      // Not analysed here also means having no queue row of whatever status, so a failed song
      // shows under "failed" instead.
      add_analysed(c, false);
      c.add(" NOT (" + sql::any_queue_row() + ")");
    }
  }
  if (counts(filters.transcript_source)) c.add(kTranscriptSource, {*filters.transcript_source});
  if (filters.search) match_search_terms(c, split_search_terms(*filters.search));
  if (extra_terms) match_search_terms(c, *extra_terms);
  add_selection(c, selection);
  return c;
}

SearchTerms split_search_terms(std::string_view text) {
  SearchTerms terms;
  for (const std::string_view word : split_unicode_white_space(text)) {
    // Normalized first, then escaped, so that the escapes reach LIKE untouched. A word made only
    // of combining marks normalizes to nothing and is dropped; its pattern would be "%%", which
    // matches any text.
    std::string term = escape_like_pattern(search_normalize(word));
    if (!term.empty()) terms.push_back(std::move(term));
  }
  return terms;
}

// Puts a backslash before LIKE's wildcards and before the backslash itself: "50%" becomes "50\%".
// Going byte by byte is fine in UTF-8, where these ASCII values never occur inside a longer
// character.
std::string escape_like_pattern(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Every term must be found, but each may be in a different column: of two words, one can match the
// title and the other the artist.
void match_search_terms(SongConditions& conditions, std::span<const std::string> terms) {
  for (const std::string& term : terms) {
    const std::string pattern = "%" + term + "%";
    conditions.add(kSearchTerm, {pattern, "\\", pattern, "\\", pattern, "\\", pattern, "\\"});
  }
}

// With a playlist chosen, its positions come first and artist and title only break ties. That
// ordering has two placeholders, the playlist and the LIMIT of 1.
SqlOrder order_selected_songs(const LibraryMenuFilters& filters) {
  constexpr std::string_view kArtistTitle =
      "`songs`.`artist` COLLATE NOCASE ASC, `songs`.`title` COLLATE NOCASE ASC";
  if (counts(filters.playlist)) {
    return {std::string("(SELECT `playlist_songs`.`position` FROM `playlist_songs` WHERE "
                        "((`playlist_songs`.`song_id` = `songs`.`id`) AND "
                        "(`playlist_songs`.`playlist_id` = ?)) LIMIT ?) ASC, ") +
                std::string(kArtistTitle),
            {*filters.playlist, std::int64_t{1}}};
  }
  return {std::string(kArtistTitle), {}};
}

// A hash is listed once for each row that has it, as nothing here removes duplicates.
std::vector<std::string> select_songs_by_filter(const LibraryMenuFilters& filters,
                                                SongSelection selection) {
  const SongConditions conditions = apply_library_filters(filters, std::nullopt, selection);
  const SqlOrder order = order_selected_songs(filters);
  std::string text = "SELECT `songs`.`file_hash` FROM `songs`";
  if (!conditions.empty()) text += " " + conditions.where_clause();
  text += " ORDER BY " + order.terms;
  return with_library_connection([&](SqliteDb& db) {
    auto statement = db.cached(text);
    // The WHERE clause stands before ORDER BY in the text, so its values are bound first. With
    // only a playlist filter and no further selection, the condition takes index 1 and the
    // ordering 2 and 3.
    const int next = bind_sql_values(*statement, conditions.values());
    bind_sql_values(*statement, order.values, next);
    std::vector<std::string> hashes;
    while (statement->step()) hashes.push_back(statement->column_text(0));
    return hashes;
  });
}

}  // namespace quill::core
