#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "source/jellyfin/item_records.hpp"
#include "source/jellyfin/jellyfin_client.hpp"
#include "source/remote/media_server_sync.hpp"

namespace quill::core {

// The item's container: its own "Container" when present (even empty), else that of its first
// media source.
std::optional<std::string> jellyfin_container(const JellyfinItem& item);
// The item's cover tag: its "Primary" image tag when present and not empty.
std::optional<std::string> jellyfin_cover_tag(const JellyfinItem& item);

// The item as the sync reads it: its song (none when its id is empty), without a cover, and its
// cover tag. Asks the server nothing.
MediaItem jellyfin_media_item(const JellyfinItem& item,
                              const std::filesystem::path& songs_cache_dir);

// The item's primary image (300 by 300, for `tag`), at most kCoverByteLimit bytes. Throws
// CoreError. Blocking; any thread.
std::string download_jellyfin_cover(const JellyfinClient& api, std::string_view item_id,
                                    std::string_view tag);

}  // namespace quill::core
