#pragma once

#include "paths/cache_paths.hpp"

namespace quill::core {

// Cache locations as the first-run setup chooses them. Caller's thread (the setup thread).

// Each given entry through normalize_data_path (an empty one fails with its message, a
// relative one is joined to the current directory), in the order songs, videos, models,
// vendor; absent entries stay absent. Throws CoreError with the first failure.
CachePaths resolve_cache_paths(const CachePaths& entries);

// Moves the songs, videos and models caches, in this order, to the entries that `target`
// gives, from where the saved settings put them now. The vendor entry is never moved: a new
// vendor folder is filled by the install steps. Throws CoreError with the first failure;
// earlier moves stay done.
void migrate_cache_dirs(const CachePaths& target);

// "cache", "videos", "models" and "vendor" in the data directory.
CachePaths default_cache_paths();

}  // namespace quill::core
