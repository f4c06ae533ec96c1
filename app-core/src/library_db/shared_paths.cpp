#include "library_db/shared_paths.hpp"

#include <utility>
#include <vector>

#include "library_db/song_records.hpp"

namespace quill::core {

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
