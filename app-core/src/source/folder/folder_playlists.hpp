#pragma once

#include <filesystem>
#include <vector>

namespace quill::core {

// The playlist step of the folder sync: the M3U, M3U8 and PLS files the walk of the folder found
// (`playlist_files`), their entries matched to library songs by the canonical path of the file
// they name, replace every stored playlist. Failures are logged; the stored playlists then stay.
// Any thread; takes the library lock only to read the song paths and to store the playlists.
void sync_folder_playlists(const std::filesystem::path& folder,
                           std::vector<std::filesystem::path> playlist_files);

}  // namespace quill::core
