#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace quill::core {

// How much disk space the application's folders take, in bytes. Each folder is measured on its
// own, so a folder inside another measured one counts twice.
struct CacheStats {
  std::uint64_t songs_bytes = 0;
  std::uint64_t videos_bytes = 0;
  std::uint64_t models_bytes = 0;
  // The vendor and "sounds" folders, quillborant.log, config.json and profiles.json.
  std::uint64_t other_bytes = 0;
  // What clear_videos would delete now.
  std::uint64_t clearable_videos_bytes = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// All functions here report nothing: what cannot be read counts as empty, a failed deletion is
// skipped. They keep no state, block on the disk and may run on any thread.

// Measures the folders of the current configuration afresh.
CacheStats compute_cache_stats();

// Total length of the regular files below `folder`, at every depth. Symbolic links below it are
// neither followed nor counted (the folder itself may be a link). 0 when it is not a folder.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The entries of `folder` (one level, listing order) whose extension is exactly "mp4".
std::vector<std::filesystem::path> list_mp4_files(const std::filesystem::path& folder);

// Keeps the first video (by name) of every category folder of the videos cache and deletes the
// others. Files lying directly in the videos cache and non-video files stay.
void clear_videos();

// Deletes the models cache with everything in it.
void clear_models();

// The five counts as members of a JSON object.
json::Value cache_stats_to_value(const CacheStats& stats);

}  // namespace quill::core
