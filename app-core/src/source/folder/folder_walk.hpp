#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::core {

// The regular files of the library folder tree, in walk order: depth first, each directory's
// entries in the order the file system lists them, a directory's files and subfolders where
// they stand in that listing. Links are followed (the folder itself may be one), so a linked
// directory contributes its files under the linked path; a directory reached again through a
// link inside itself is skipped, as are unreadable directories, broken links and entries that
// vanish during the walk. A folder path that names a file gives that file.
// Throws CoreError "cannot read library folder {path}: {cause}" when the folder path itself
// does not exist or cannot be read: the caller must not mistake an unplugged drive for an
// empty library. Any thread.
std::vector<std::filesystem::path> walk_library_folder(const std::filesystem::path& folder);

// The text after the last dot of the file name; none without a dot, for a name whose only dot
// is its first character, and for an extension that is not UTF-8.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// Declaration order gives the kind values 0 to 3.
enum class SongFileKind : std::uint8_t { Audio, Video, Usdx, Bundle };

// The kind by the Unicode lower-cased extension alone; "txt" gives Usdx as a candidate, which
// the caller confirms by looking into the file. None for every other file.
std::optional<SongFileKind> song_file_kind_by_extension(const std::filesystem::path& path);

// True when the ASCII lower-cased extension is "m3u", "m3u8" or "pls".
bool is_playlist_file(const std::filesystem::path& path);

}  // namespace quill::core
