#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "song/song.hpp"
#include "source/jellyfin/item_records.hpp"
#include "source/jellyfin/jellyfin_client.hpp"

namespace quill::core {

// The item's container: its own "Container" when present (even empty), else that of its first
// media source.
std::optional<std::string> jellyfin_container(const JellyfinItem& item);
// The item's cover tag: its "Primary" image tag when present and not empty.
std::optional<std::string> jellyfin_cover_tag(const JellyfinItem& item);

// The Song of an item, or none when its id is empty. A tagged item takes `reuse_cover` as its
// cover, or fetches its cover when there is none to reuse; an untagged one keeps `reuse_cover`.
// The cover tag is recorded even when the fetch fails. Blocking; any thread.
std::optional<Song> jellyfin_item_to_song(const JellyfinClient& api, const JellyfinItem& item,
                                          const std::filesystem::path& songs_cache_dir,
                                          std::optional<std::filesystem::path> reuse_cover);

// Fetches the item's primary image (300 by 300, for `tag`) into the songs cache; none when the
// request fails or the answer is no usable image. Nothing is logged. Blocking; any thread.
std::optional<std::filesystem::path> download_jellyfin_cover(
    const JellyfinClient& api, const std::filesystem::path& songs_cache_dir,
    std::string_view item_id, std::string_view tag);

}  // namespace quill::core
