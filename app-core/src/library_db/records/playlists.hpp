#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// A playlist as a source hands it over: file paths for the folder source, item ids for the
// media servers.
struct SourcePlaylist {
  std::string id;
  std::string name;
  std::vector<std::string> entries;
};

// Replaces every stored playlist by `playlists`, in one transaction; on failure the playlists of
// before stay. Without `origin_kind` an entry matches the song with exactly that path, with it
// ("plex", "jellyfin", "navidrome") the song of that origin kind and item id. An entry that
// matches nothing, or a song already in the playlist, is left out but uses up its position.
// Playlists with an empty id or a blank name are not stored; names are stored trimmed. The
// stored playlists named in `kept_ids` (those a source could not read this time) stay as they
// are, songs and all; a given playlist with such an id is not stored.
// Any thread; takes the library lock; throws CoreError.
void replace_playlists(std::span<const SourcePlaylist> playlists,
                       std::optional<std::string_view> origin_kind,
                       std::span<const std::string> kept_ids = {});

}  // namespace quill::core
