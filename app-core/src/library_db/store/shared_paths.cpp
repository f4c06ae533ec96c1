#include "library_db/store/shared_paths.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "song/song.hpp"
#include "song/song_row.hpp"

namespace quill::core {

namespace library_detail {

std::string placeholders(std::size_t count) {
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

void delete_song_ids(SqliteDb& db, std::span<const std::int64_t> ids) {
  std::vector<std::string> hashes;
  for (std::size_t start = 0; start < ids.size(); start += kListChunk) {
    const std::size_t count = std::min(kListChunk, ids.size() - start);
    const std::string list = "(`songs`.`id` IN (" + placeholders(count) + "))";
    Statement select = db.prepare("SELECT DISTINCT `songs`.`file_hash` FROM `songs` WHERE " + list);
    Statement remove = db.prepare("DELETE FROM `songs` WHERE " + list);
    for (std::size_t i = 0; i < count; ++i) {
      select.bind_int64(static_cast<int>(i + 1), ids[start + i]);
      remove.bind_int64(static_cast<int>(i + 1), ids[start + i]);
    }
    while (select.step()) hashes.push_back(select.column_text(0));
    remove.run();
  }
  // The queue row of a song that is gone would show it as queued, and count it, until the
  // next start; a row stays while another song still has the same hash.
  for (const std::string& hash : hashes) {
    CachedStatement statement = db.cached(
        "DELETE FROM `analysis_queue` WHERE (`analysis_queue`.`file_hash` = ?) AND NOT EXISTS "
        "(SELECT 1 FROM `songs` WHERE (`songs`.`file_hash` = ?))");
    statement->bind_text(1, hash);
    statement->bind_text(2, hash);
    statement->run();
  }
}

}  // namespace library_detail

namespace {

// A row of a path that several rows hold.
struct SharedRow {
  std::int64_t id = 0;
  std::string path;
  std::string file_hash;
  std::string payload;
  std::int64_t kept = 0;  // the row its path keeps
};

// The song a row's payload holds; none when it does not decode (another program's text), which
// then gives no work and is not written.
std::optional<Song> song_of(const SharedRow& row) {
  try {
    return read_song_json(row.payload);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// Takes into `kept` what the user or the analysis made of the same content that `other` holds
// and `kept` lacks: the analysis whole when only `other` has one, else each of its results and
// each playback setting that `kept` has not. Where both have one, the kept row's stays.
void take_work(Song& kept, const Song& other) {
  if (!kept.is_analyzed && other.is_analyzed) {
    kept.is_analyzed = true;
    kept.language = other.language;
    kept.transcript_source = other.transcript_source;
    kept.key = other.key;
    kept.no_stems = other.no_stems;
  }
  if (!kept.language) kept.language = other.language;
  if (!kept.transcript_source) kept.transcript_source = other.transcript_source;
  if (!kept.key) kept.key = other.key;
  if (!kept.override_key) kept.override_key = other.override_key;
  if (kept.tempo == 1.0) kept.tempo = other.tempo;
  if (kept.key_offset == 0) kept.key_offset = other.key_offset;
}

// Writes `row` into the row `id`.
void rewrite_row(SqliteDb& db, std::int64_t id, const SongRow& row) {
  CachedStatement statement = db.cached(
      "UPDATE `songs` SET `title` = ?, `artist` = ?, `album` = ?, `duration_secs` = ?, "
      "`album_art_path` = ?, `is_analyzed` = ?, `language` = ?, `transcript_source` = ?, "
      "`is_video` = ?, `payload` = ? WHERE (`songs`.`id` = ?)");
  statement->bind_text(1, row.title);
  statement->bind_text(2, row.artist);
  statement->bind_text(3, row.album);
  statement->bind_double(4, row.duration_secs);
  statement->bind_optional_text(5, row.album_art_path);
  statement->bind_bool(6, row.is_analyzed);
  statement->bind_optional_text(7, row.language);
  statement->bind_optional_text(8, row.transcript_source);
  statement->bind_bool(9, row.is_video);
  statement->bind_text(10, row.payload);
  statement->bind_int64(11, id);
  statement->run();
}

// Makes one row of the rows of a path (`rows`, in the order stored, the kept one among them):
// the kept row takes the work of the others of its content and their playlist entries. Adds the
// ids of the others, which go, to `gone`.
void merge_path(SqliteDb& db, std::span<const SharedRow> rows, std::vector<std::int64_t>& gone) {
  const auto kept_row = std::find_if(rows.begin(), rows.end(),
                                     [](const SharedRow& row) { return row.id == row.kept; });
  if (kept_row == rows.end()) return;
  std::optional<Song> kept = song_of(*kept_row);
  for (const SharedRow& row : rows) {
    if (row.id == kept_row->id) continue;
    // Work of another content lives in files of its own hash: the kept row cannot carry it.
    if (kept && row.file_hash == kept_row->file_hash) {
      if (const std::optional<Song> other = song_of(row)) take_work(*kept, *other);
    }
    // A playlist that holds both keeps the kept row's entry; the other goes with its row.
    CachedStatement move = db.cached(
        "UPDATE OR IGNORE `playlist_songs` SET `song_id` = ? WHERE (`playlist_songs`.`song_id` = "
        "?)");
    move->bind_int64(1, kept_row->id);
    move->bind_int64(2, row.id);
    move->run();
    gone.push_back(row.id);
  }
  if (!kept) return;
  // Every column a copy of the payload, which names the row's own path: another program may
  // have written them otherwise.
  kept->path = kept_row->path;
  std::optional<SongRow> row;
  try {
    row = song_to_row(*kept);
  } catch (const CoreError&) {
    return;  // a path without a text form: the row stays as stored
  }
  rewrite_row(db, kept_row->id, *row);
}

}  // namespace

std::int64_t merge_rows_of_shared_paths(SqliteDb& db) {
  // The rows of each path held more than once, each with the one its path keeps, found in one
  // pass over the table, which has no index of the paths now.
  std::vector<SharedRow> rows;
  {
    Statement select = db.prepare(
        "SELECT `id`, `path`, `file_hash`, `payload`, `kept` FROM (SELECT `songs`.`id` AS `id`, "
        "`songs`.`path` AS `path`, `songs`.`file_hash` AS `file_hash`, `songs`.`payload` AS "
        "`payload`, first_value(`songs`.`id`) OVER (PARTITION BY `songs`.`path` ORDER BY "
        "(`songs`.`is_analyzed` != 0) DESC, EXISTS (SELECT 1 FROM `analysis_queue` WHERE "
        "(`analysis_queue`.`file_hash` = `songs`.`file_hash`)) DESC, `songs`.`id`) AS `kept` "
        "FROM `songs` WHERE (`songs`.`path` IN (SELECT `path` FROM `songs` GROUP BY `path` "
        "HAVING count(*) > 1))) ORDER BY `path`, `id`");
    while (select.step()) {
      rows.push_back({select.column_int64(0), select.column_text(1), select.column_text(2),
                      select.column_text(3), select.column_int64(4)});
    }
  }
  std::vector<std::int64_t> gone;
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t end = first + 1;
    while (end < rows.size() && rows[end].kept == rows[first].kept) ++end;
    merge_path(db, std::span(rows).subspan(first, end - first), gone);
    first = end;
  }
  library_detail::delete_song_ids(db, gone);
  return static_cast<std::int64_t>(gone.size());
}

}  // namespace quill::core
