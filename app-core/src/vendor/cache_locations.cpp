/*
 * Works out where the caches go and moves the existing ones there. Chosen entries are first
 * normalized, then handed on as the targets of the move; an absent entry means that the cache
 * stays where it is.
 */
#include "vendor/cache_locations.hpp"

#include <filesystem>
#include <optional>

#include "library_db/data_move.hpp"
#include "paths/directories.hpp"

namespace quill::core {

CachePaths resolve_cache_paths(const CachePaths& entries) {
  CachePaths resolved;
  for (auto member :
       {&CachePaths::songs, &CachePaths::videos, &CachePaths::models, &CachePaths::vendor}) {
    if (const auto& entry = entries.*member) resolved.*member = normalize_data_path(*entry);
  }
  return resolved;
}

void migrate_cache_dirs(const CachePaths& target) {
  // All current locations are read before the first move, so no move can influence where a later
  // one starts.
  const std::filesystem::path songs = songs_cache_dir();
  const std::filesystem::path videos = videos_dir();
  const std::filesystem::path models = models_dir();
  if (target.songs) move_cache_dir(songs, *target.songs);
  if (target.videos) move_cache_dir(videos, *target.videos);
  if (target.models) move_cache_dir(models, *target.models);
}

CachePaths default_cache_paths() {
  const std::filesystem::path data = data_dir();
  return CachePaths{data / "cache", data / "videos", data / "models", data / "vendor"};
}

}  // namespace quill::core
