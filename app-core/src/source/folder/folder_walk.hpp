#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::core {

// A place in the library folder that the walk could not look into, and why.
struct UnseenPlace {
  std::filesystem::path path;
  std::string reason;
};

// What one walk of the library folder found.
struct LibraryWalk {
  // The regular files, in walk order.
  std::vector<std::filesystem::path> files;
  // Directories that could not be listed (wholly or in part) and entries that could not be
  // looked at: whatever lies under them may still be there.
  std::vector<UnseenPlace> unseen;
};

// Walks the library folder tree: depth first, each directory's entries in the order the file
// system lists them, a directory's files and subfolders where they stand in that listing. Links
// are followed (the folder itself may be one), so a linked directory contributes its files under
// the linked path; every real directory is walked once, by device and inode, and directories
// reached through links come after the folder's own tree, so a folder that is also linked from
// inside the library keeps its own path. A plain file is taken as the listing shows it, without
// looking it up (reading it says whether it is still there); broken links and other entries that
// vanish during the walk are skipped; unreadable directories and entries are skipped and
// reported in `unseen`. A folder path that names a file gives that file.
// Throws CoreError "cannot read library folder {path}: {cause}" when the folder path itself
// does not exist or cannot be read: the caller must not mistake an unplugged drive for an
// empty library. Any thread.
LibraryWalk walk_library_folder(const std::filesystem::path& folder);

// Throws the walk's error for a folder path that does not exist or cannot be listed; a path
// that names a file passes. Any thread.
void check_library_folder(const std::filesystem::path& folder);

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
