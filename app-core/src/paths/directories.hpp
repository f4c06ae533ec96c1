#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "paths/cache_paths.hpp"

namespace quill::core {

// Where the system keeps its files. Nothing is cached: the environment and config.json are
// read again at every call. Resolving never creates a directory (but ensure_songs_cache_dir).
// All functions may be called from any thread.

// QUILLBORANT_DATA_PATH when set and not empty, otherwise ".quillborant" in the user's home.
// Ends the process with "could not find home directory" when there is no home folder.
std::filesystem::path default_data_dir();
// config.json's data_path when set, otherwise the base directory.
std::filesystem::path data_dir();
// Absent for an empty path; an absolute path unchanged; a relative one joined to the current
// directory (absent when that cannot be determined).
std::optional<std::filesystem::path> resolve_configured_path(const std::filesystem::path& path);
// The cache overrides of config.json, each resolved; unreadable or missing ones absent.
CachePaths read_cache_paths_config();

std::filesystem::path songs_cache_dir();
std::filesystem::path videos_dir();
std::filesystem::path models_dir();
std::filesystem::path vendor_dir();
// Songs cache, videos, models, vendor, in that order.
std::array<std::filesystem::path, 4> all_cache_dirs();
// The songs cache directory, created with its parents; throws CoreError
// "could not create cache directory: <cause>".
std::filesystem::path ensure_songs_cache_dir();

}  // namespace quill::core
