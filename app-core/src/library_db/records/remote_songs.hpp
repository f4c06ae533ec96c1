#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "song/song.hpp"

namespace quill::core {

// Songs of a media server, tied to their items by the origin kind ("plex", "jellyfin",
// "navidrome") and item id of the stored song. Every function that reads or writes the database
// runs through with_library_connection: any thread, takes the library lock (one statement at a
// time), throws CoreError.

// The item ids stored for the kind; rows without an item id are left out.
std::unordered_set<std::string> load_remote_item_ids(std::string_view origin_kind);
// Item id -> stored cover tag (absent when null); the later row wins for a repeated id.
std::unordered_map<std::string, std::optional<std::string>> load_remote_cover_tags(
    std::string_view origin_kind);

struct StoredRemoteSong {
  std::string file_hash;
  std::string payload;  // the Song as stored; decoded by the caller
};
std::optional<StoredRemoteSong> find_song_by_origin(std::string_view origin_kind,
                                                    std::string_view item_id);

// Deletes the songs of the kind whose item id is not listed; an empty list deletes every song
// of the kind. Their playlist rows go with them, and so do the queue rows of hashes that no song
// has any more; cache files stay.
void prune_remote_songs(std::string_view origin_kind, std::span<const std::string> listed_ids);

// A listing of a media server's chosen library, as a complete sync listed it.
struct RemoteListing {
  std::optional<std::string> library;  // none: the whole server
  std::string part;                    // what of the library was listed ("" for all of it)
  // The distinct ids it listed; -1 when not known (the sync does not trust a listing of nothing).
  std::int64_t entries = 0;

  friend bool operator==(const RemoteListing&, const RemoteListing&) = default;
};

// The listings the kind's last complete sync stored, by library and part (the whole server
// first); none when none was stored.
std::optional<std::vector<RemoteListing>> load_remote_listings(std::string_view origin_kind);
// Replaces the kind's stored listings, in one transaction.
void store_remote_listings(std::string_view origin_kind, std::span<const RemoteListing> listings);

// Fetches a cover for a cover reference and gives the stored image's path, or none.
using CoverDownload = std::function<std::optional<std::filesystem::path>(const std::string&)>;

// Brings the stored song of the item up to date with the item's cover reference: with a
// reference the cover is downloaded (outside the lock) and stored with the reference as its
// cover tag, without one the cover and the tag are removed; a failed download removes the cover
// and the cover tag, so that the next sync tries again.
// An item that is not stored, or whose payload does not decode, is left alone.
void refresh_remote_song_cover(std::string_view origin_kind, std::string_view item_id,
                               const std::optional<std::string>& cover_reference,
                               const CoverDownload& download);

// Takes the metadata of a fresh read of the item (title, artist, album, duration, cover, video
// flag, origin) into the stored song, keeping its path, hash, analysis state and bundle.
// Touches no database.
void merge_refreshed_song(Song& stored, Song&& fresh);

}  // namespace quill::core
