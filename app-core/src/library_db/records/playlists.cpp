/*
 * Replaces the stored playlists with those of a source, except the ones whose ids the caller wants
 * kept. Old playlists are deleted first, then each new one is inserted and its entries are
 * resolved to song ids. Everything runs in one transaction, so the deletions and the insertions
 * are committed together.
 */
#include "library_db/records/playlists.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "library_db/store/connection.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// Without an origin kind the entry is compared with the song's path; with one, it is the item id
// inside the payload's origin, and the kind must match too. Gives nothing when no song matches.
std::optional<std::int64_t> find_song_id(SqliteDb& db, std::string_view entry,
                                         std::optional<std::string_view> origin_kind) {
  if (!origin_kind) {
    CachedStatement statement =
        db.cached("SELECT `songs`.`id` FROM `songs` WHERE (`songs`.`path` = ?) LIMIT ?");
    statement->bind_text(1, entry);
    statement->bind_int64(2, 1);
    if (!statement->step()) return std::nullopt;
    return statement->column_int64(0);
  }
  CachedStatement statement = db.cached(
      "SELECT `songs`.`id` FROM `songs` WHERE ((json_extract(`songs`.`payload`, ?) = ?) AND "
      "(json_extract(`songs`.`payload`, ?) = ?)) LIMIT ?");
  statement->bind_text(1, "$.origin.kind");
  statement->bind_text(2, *origin_kind);
  statement->bind_text(3, "$.origin.item_id");
  statement->bind_text(4, entry);
  statement->bind_int64(5, 1);
  if (!statement->step()) return std::nullopt;
  return statement->column_int64(0);
}

}  // namespace

void replace_playlists(std::span<const SourcePlaylist> playlists,
                       std::optional<std::string_view> origin_kind,
                       std::span<const std::string> kept_ids) {
  // The set holds views into `kept_ids`, whose strings must stay unchanged during the call.
  const std::unordered_set<std::string_view> kept(kept_ids.begin(), kept_ids.end());
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      // playlist_songs rows go with their playlists (ON DELETE CASCADE).
      if (kept.empty()) {
        db.cached("DELETE FROM `playlists`")->run();
      } else {
        // The ids are collected and the select is closed before any delete, because SQLite does
        // not define whether a running select sees rows changed under it.
        std::vector<std::string> stored;
        {
          CachedStatement select = db.cached("SELECT `id` FROM `playlists`");
          while (select->step()) stored.push_back(select->column_text(0));
        }
        for (const std::string& id : stored) {
          if (kept.contains(id)) continue;
          CachedStatement remove = db.cached("DELETE FROM `playlists` WHERE `id` = ?");
          remove->bind_text(1, id);
          remove->run();
        }
      }
      for (const SourcePlaylist& playlist : playlists) {
        const std::string_view name = trim_unicode_white_space(playlist.name);
        // A name of white space alone counts as empty after trimming. A kept id is skipped because
        // its stored playlist still stands.
        if (playlist.id.empty() || name.empty() || kept.contains(playlist.id)) continue;
        {
          CachedStatement insert =
              db.cached("INSERT INTO `playlists` (`id`, `name`) VALUES (?, ?)");
          insert->bind_text(1, playlist.id);
          insert->bind_text(2, name);
          insert->run();
        }
        // Duplicates are judged by song id rather than by entry text, and the first occurrence
        // stands.
        std::unordered_set<std::int64_t> added;
        for (std::size_t position = 0; position < playlist.entries.size(); ++position) {
          const std::optional<std::int64_t> song_id =
              find_song_id(db, playlist.entries[position], origin_kind);
          if (!song_id || !added.insert(*song_id).second) continue;
          CachedStatement insert = db.cached(
              "INSERT INTO `playlist_songs` (`playlist_id`, `song_id`, `position`) "
              "VALUES (?, ?, ?)");
          insert->bind_text(1, playlist.id);
          insert->bind_int64(2, *song_id);
          // The position is the index in the source list, so skipped entries leave gaps: for A,
          // unknown, A, B the rows get positions 0 and 3.
          insert->bind_int64(3, static_cast<std::int64_t>(position));
          insert->run();
        }
      }
    });
  });
}

}  // namespace quill::core
