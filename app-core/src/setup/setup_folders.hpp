#pragma once

#include <filesystem>

#include "paths/cache_paths.hpp"

namespace quill::core {

// The folder the setup is to use for `requested`, an absolute path: with ".", ".." and symbolic
// links resolved as far as the folder exists. A relative path (which would be taken against the
// folder the program was started from) throws CoreError "cannot use <path> for application data:
// give the folder's full path". Throws CoreError "cannot use <folder> for application data: it is
// a system folder" for the file-system root, the system's own folders and everything inside /bin,
// /boot, /dev, /etc, /lib*, /proc, /run, /sbin, /sys and /usr, and the user's home folder itself:
// the setup moves, fills and clears these folders, and the windows are given access to them. Any
// thread.
std::filesystem::path checked_setup_folder(const std::filesystem::path& requested);

// Each given entry through checked_setup_folder, in the order songs, videos, models, vendor, after
// a relative entry is refused; an empty entry fails with "data_path cannot be empty". Absent
// entries stay absent.
CachePaths checked_cache_paths(const CachePaths& requested);

}  // namespace quill::core
