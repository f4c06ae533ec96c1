/*
 * Ties stored songs to the items of a media server through the origin kept inside each song's JSON
 * payload, which SQLite reads with json_extract, and keeps the listings that a sync made. The
 * loaders give a sync the ids and cover tags it can compare with the server, and pruning deletes
 * what the server no longer lists. A cover refresh chains three steps: find the song by its
 * origin, download with no lock held, then write the song back by its file hash through
 * update_song. Merging works on songs in memory alone. The functions share no state but the
 * library connection.
 */
#include "library_db/records/remote_songs.hpp"

#include <cstdint>
#include <vector>

#include "json/error.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::core {

namespace {

// Bound as parameters rather than written into the SQL, so each query's text stays the same for
// every kind and item.
constexpr std::string_view kKindPath = "$.origin.kind";
constexpr std::string_view kItemIdPath = "$.origin.item_id";
constexpr std::string_view kCoverTagPath = "$.origin.cover_tag";

// Visits whichever origin the song has. The requires test is settled at compile time for each
// alternative, so an origin type without a cover_tag field still compiles and is left unchanged.
void set_cover_tag(SongOrigin& origin, const std::optional<std::string>& tag) {
  std::visit(
      [&](auto& item) {
        if constexpr (requires { item.cover_tag; }) item.cover_tag = tag;
      },
      origin.item);
}

}  // namespace

std::unordered_set<std::string> load_remote_item_ids(std::string_view origin_kind) {
  return with_library_connection([&](SqliteDb& db) {
    CachedStatement statement = db.cached(
        "SELECT json_extract(`songs`.`payload`, ?) FROM `songs` "
        "WHERE (json_extract(`songs`.`payload`, ?) = ?)");
    statement->bind_text(1, kItemIdPath);
    statement->bind_text(2, kKindPath);
    statement->bind_text(3, origin_kind);
    std::unordered_set<std::string> ids;
    while (statement->step()) {
      // json_extract gives NULL when the payload has no such path, which arrives here as an empty
      // optional. The set folds rows that share an item id into one entry.
      if (std::optional<std::string> id = statement->column_optional_text(0)) {
        ids.insert(std::move(*id));
      }
    }
    return ids;
  });
}

std::unordered_map<std::string, std::optional<std::string>> load_remote_cover_tags(
    std::string_view origin_kind) {
  return with_library_connection([&](SqliteDb& db) {
    CachedStatement statement = db.cached(
        "SELECT json_extract(`songs`.`payload`, ?), json_extract(`songs`.`payload`, ?) "
        "FROM `songs` WHERE (json_extract(`songs`.`payload`, ?) = ?)");
    statement->bind_text(1, kItemIdPath);
    statement->bind_text(2, kCoverTagPath);
    statement->bind_text(3, kKindPath);
    statement->bind_text(4, origin_kind);
    std::unordered_map<std::string, std::optional<std::string>> tags;
    while (statement->step()) {
      std::optional<std::string> id = statement->column_optional_text(0);
      if (!id) continue;
      // An item stored without a tag still gets an entry, with an empty value, so a caller can
      // tell it from an item that is not stored. The query sets no order, so which row is the
      // later one is up to SQLite.
      tags.insert_or_assign(std::move(*id), statement->column_optional_text(1));
    }
    return tags;
  });
}

std::optional<StoredRemoteSong> find_song_by_origin(std::string_view origin_kind,
                                                    std::string_view item_id) {
  return with_library_connection([&](SqliteDb& db) -> std::optional<StoredRemoteSong> {
    CachedStatement statement = db.cached(
        "SELECT `songs`.`file_hash`, `songs`.`payload` FROM `songs` "
        "WHERE ((json_extract(`songs`.`payload`, ?) = ?) AND "
        "(json_extract(`songs`.`payload`, ?) = ?)) LIMIT ?");
    statement->bind_text(1, kKindPath);
    statement->bind_text(2, origin_kind);
    statement->bind_text(3, kItemIdPath);
    statement->bind_text(4, item_id);
    // One row is enough. When several rows carry the same item, SQLite's choice decides which one
    // is returned.
    statement->bind_int64(5, 1);
    if (!statement->step()) return std::nullopt;
    return StoredRemoteSong{statement->column_text(0), statement->column_text(1)};
  });
}

void prune_remote_songs(std::string_view origin_kind, std::span<const std::string> listed_ids) {
  with_library_connection([&](SqliteDb& db) {
    // This branch tests the kind alone, so it also deletes rows without an item id, which the path
    // below keeps.
    if (listed_ids.empty()) {
      CachedStatement statement =
          db.cached("DELETE FROM `songs` WHERE (json_extract(`songs`.`payload`, ?) = ?)");
      statement->bind_text(1, kKindPath);
      statement->bind_text(2, origin_kind);
      statement->run();
      return;
    }
    // A NOT IN list cannot be split over statements: the rows to delete are picked here and
    // deleted by id in chunks, in one transaction. Rows without an item id stay, as NOT IN
    // keeps a NULL.
    const std::unordered_set<std::string_view> listed(listed_ids.begin(), listed_ids.end());
    in_transaction(db, [&] {
      std::vector<std::int64_t> doomed;
      {
        CachedStatement statement = db.cached(
            "SELECT `songs`.`id`, json_extract(`songs`.`payload`, ?) FROM `songs` "
            "WHERE (json_extract(`songs`.`payload`, ?) = ?)");
        statement->bind_text(1, kItemIdPath);
        statement->bind_text(2, kKindPath);
        statement->bind_text(3, origin_kind);
        while (statement->step()) {
          const std::optional<std::string> id = statement->column_optional_text(1);
          // With "1" and "2" listed, rows holding "1", "3" and no id give one doomed row, that of
          // "3".
          if (id && !listed.contains(*id)) doomed.push_back(statement->column_int64(0));
        }
      }
      library_detail::delete_song_ids(db, doomed);
    });
  });
}

std::optional<std::vector<RemoteListing>> load_remote_listings(std::string_view origin_kind) {
  return with_library_connection([&](SqliteDb& db) -> std::optional<std::vector<RemoteListing>> {
    // SQLite sorts NULL before any text, which puts the listings of the whole server, stored with
    // a NULL library, first.
    CachedStatement statement = db.cached(
        "SELECT `remote_listings`.`library`, `remote_listings`.`part`, "
        "`remote_listings`.`entries` FROM `remote_listings` "
        "WHERE (`remote_listings`.`kind` = ?) "
        "ORDER BY `remote_listings`.`library`, `remote_listings`.`part`");
    statement->bind_text(1, origin_kind);
    std::vector<RemoteListing> listings;
    while (statement->step()) {
      listings.push_back(RemoteListing{statement->column_optional_text(0),
                                       statement->column_text(1), statement->column_int64(2)});
    }
    // Storing an empty list leaves no rows, so it reads back as none stored.
    if (listings.empty()) return std::nullopt;
    return listings;
  });
}

void store_remote_listings(std::string_view origin_kind, std::span<const RemoteListing> listings) {
  with_library_connection([&](SqliteDb& db) {
    in_transaction(db, [&] {
      CachedStatement clear = db.cached("DELETE FROM `remote_listings` WHERE (`kind` = ?)");
      clear->bind_text(1, origin_kind);
      clear->run();
      CachedStatement insert = db.cached(
          "INSERT INTO `remote_listings` (`kind`, `library`, `part`, `entries`) "
          "VALUES (?, ?, ?, ?)");
      for (const RemoteListing& listing : listings) {
        // SQLite refuses new bindings on a statement that has run and was not reset. All four
        // values are bound again for each listing.
        insert->reset();
        insert->bind_text(1, origin_kind);
        insert->bind_optional_text(2, listing.library);
        insert->bind_text(3, listing.part);
        insert->bind_int64(4, listing.entries);
        insert->run();
      }
    });
  });
}

void refresh_remote_song_cover(std::string_view origin_kind, std::string_view item_id,
                               const std::optional<std::string>& cover_reference,
                               const CoverDownload& download) {
  const std::optional<StoredRemoteSong> stored = find_song_by_origin(origin_kind, item_id);
  if (!stored) return;
  Song song;
  try {
    // Decoded directly rather than by decode_payload, which would turn the json error into a
    // CoreError and pass it on to the caller.
    song = read_song_json(stored->payload);
  } catch (const json::Error&) {
    return;
  }
  // The download runs without the library lock.
  std::optional<std::filesystem::path> cover;
  if (cover_reference) cover = download(*cover_reference);
  // The tag is the one of the picture stored: a missing cover clears it, so that the next sync
  // sees a difference and tries again; a stored cover takes the reference it was fetched by, so
  // that the next sync finds nothing to fetch, and a reference that comes back later fetches its
  // own picture again.
  set_cover_tag(song.origin, cover ? cover_reference : std::nullopt);
  song.album_art_path = std::move(cover);
  // Writes to each row with this hash, but a row that belongs to another item with the same
  // content keeps its own cover and origin (placed_at in song_records.cpp).
  update_song(stored->file_hash, song);
}

// The cover path and the origin, which holds the cover tag, are taken together, so the tag keeps
// describing the picture. placed_at in song_records.cpp preserves this same set of fields for a
// row of another item, so a field added here belongs there too. The strings of `fresh` are moved
// out and must not be read afterwards.
void merge_refreshed_song(Song& stored, Song&& fresh) {
  stored.title = std::move(fresh.title);
  stored.artist = std::move(fresh.artist);
  stored.album = std::move(fresh.album);
  stored.duration_secs = fresh.duration_secs;
  stored.album_art_path = std::move(fresh.album_art_path);
  stored.is_video = fresh.is_video;
  stored.origin = std::move(fresh.origin);
}

}  // namespace quill::core
