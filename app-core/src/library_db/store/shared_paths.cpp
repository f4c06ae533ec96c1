#include "library_db/store/shared_paths.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

std::int64_t merge_rows_of_shared_paths(SqliteDb& db) {
  // Each row of a path held more than once that is not the one its path keeps. The paths are
  // found in one pass over the table, which has no index of them now.
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;  // (row, kept row)
  {
    Statement rows = db.prepare(
        "SELECT `id`, `kept` FROM (SELECT `songs`.`id` AS `id`, first_value(`songs`.`id`) OVER "
        "(PARTITION BY `songs`.`path` ORDER BY (`songs`.`is_analyzed` != 0) DESC, EXISTS (SELECT "
        "1 FROM `analysis_queue` WHERE (`analysis_queue`.`file_hash` = `songs`.`file_hash`)) "
        "DESC, `songs`.`id`) AS `kept` FROM `songs` WHERE (`songs`.`path` IN (SELECT `path` FROM "
        "`songs` GROUP BY `path` HAVING count(*) > 1))) WHERE (`id` != `kept`)");
    while (rows.step()) merged.emplace_back(rows.column_int64(0), rows.column_int64(1));
  }
  std::vector<std::int64_t> gone;
  gone.reserve(merged.size());
  for (const auto& [row, kept] : merged) {
    // A playlist that holds both keeps the kept row's entry; the other goes with its row.
    CachedStatement move = db.cached(
        "UPDATE OR IGNORE `playlist_songs` SET `song_id` = ? WHERE (`playlist_songs`.`song_id` = "
        "?)");
    move->bind_int64(1, kept);
    move->bind_int64(2, row);
    move->run();
    gone.push_back(row);
  }
  library_detail::delete_song_ids(db, gone);
  return static_cast<std::int64_t>(gone.size());
}

}  // namespace quill::core
