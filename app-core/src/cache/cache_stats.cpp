#include "cache/cache_stats.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "json/record.hpp"
#include "paths/directories.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// The length of a file, links followed; 0 when it cannot be read.
std::uint64_t file_length(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t length = fs::file_size(path, ec);
  return ec ? 0 : length;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The category folders of the videos cache, each with its clearable videos in the order they
// are deleted. A link in the videos cache is no category: following it would delete files
// outside the cache.
std::vector<std::vector<fs::path>> clearable_videos(const fs::path& videos) {
  std::vector<std::vector<fs::path>> categories;
  if (!is_folder(videos)) return categories;
  std::error_code ec;
  fs::directory_iterator it(videos, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (!fs::is_directory(it->symlink_status(status_ec)) || status_ec) continue;
    std::vector<fs::path> clips = list_mp4_files(it->path());
    std::sort(clips.begin(), clips.end());
    if (!clips.empty()) clips.erase(clips.begin());
    categories.push_back(std::move(clips));
  }
  return categories;
}

}  // namespace

std::uint64_t dir_size(const fs::path& folder) {
  if (!is_folder(folder)) return 0;
  std::uint64_t total = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    // A folder that cannot be opened, or stops listing midway, adds what was read of it.
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code entry_ec;
      const fs::file_status status = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(status)) {
        const std::uintmax_t length = it->file_size(entry_ec);
        if (!entry_ec) total += length;
      }
    }
  }
  return total;
}

std::vector<fs::path> list_mp4_files(const fs::path& folder) {
  std::vector<fs::path> clips;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A leading dot starts a hidden name, not an extension: ".mp4" has none.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && std::string_view(name).substr(dot + 1) == "mp4") {
      clips.push_back(folder / name);
    }
  }
  return clips;
}

CacheStats compute_cache_stats() {
  CacheStats stats;
  stats.songs_bytes = dir_size(songs_cache_dir());
  stats.videos_bytes = dir_size(videos_dir());
  stats.models_bytes = dir_size(models_dir());

  const fs::path data = data_dir();
  const fs::path base = default_data_dir();
  stats.other_bytes = dir_size(vendor_dir()) + dir_size(data / "sounds") +
                      file_length(base / "quillborant.log") + file_length(base / "config.json") +
                      file_length(data / "profiles.json");

  for (const auto& category : clearable_videos(videos_dir())) {
    for (const fs::path& clip : category) stats.clearable_videos_bytes += file_length(clip);
  }
  return stats;
}

void clear_videos() {
  for (const auto& category : clearable_videos(videos_dir())) {
    // As a file only: an entry of a video's name that is a folder stays, like any failure.
    for (const fs::path& clip : category) ::unlink(clip.c_str());
  }
}

void clear_models() {
  const fs::path models = models_dir();
  if (!is_folder(models)) return;
  std::error_code ignored;
  fs::remove_all(models, ignored);
}

namespace {

using P = json::Presence;

constexpr auto kCacheStats = json::record(
    "CacheStats",  //
    json::field("songs_bytes", P::Required, &CacheStats::songs_bytes),
    json::field("videos_bytes", P::Required, &CacheStats::videos_bytes),
    json::field("models_bytes", P::Required, &CacheStats::models_bytes),
    json::field("other_bytes", P::Required, &CacheStats::other_bytes),
    json::field("clearable_videos_bytes", P::Required, &CacheStats::clearable_videos_bytes));

// The five counts as members of a JSON object.
void encode_cache_stats(json::Encoder& out, const CacheStats& stats) {
  kCacheStats.write(out, stats);
}
}  // namespace

json::Value cache_stats_to_value(const CacheStats& stats) {
  return json::encode_value([&](json::Encoder& out) { encode_cache_stats(out, stats); });
}

}  // namespace quill::core
