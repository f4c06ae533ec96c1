#include "source/folder/folder_playlists.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/records/playlists.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/text.hpp"
#include "log/log.hpp"
#include "platform/file_io.hpp"
#include "source/folder/folder_walk.hpp"
#include "source/folder/playlist_parsers.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// Location (locate_file) of every stored song file, to its stored path text.
std::unordered_map<std::string, std::string> song_locations() {
  std::unordered_set<std::string> stored;
  try {
    stored = load_song_paths();
  } catch (const CoreError&) {
    // Without the stored paths no entry can match; the playlists are still stored, empty.
  }
  std::unordered_map<std::string, std::string> locations;
  locations.reserve(stored.size());
  for (const std::string& path : stored) {
    if (const auto location = locate_file(fs::path(path))) {
      locations.emplace(location->native(), path);
    }
  }
  return locations;
}

std::string playlist_name(const fs::path& path) {
  return path_text(path.stem()).value_or("Playlist");
}

}  // namespace

void sync_folder_playlists(const fs::path& folder, std::vector<fs::path> playlist_files) {
  std::sort(playlist_files.begin(), playlist_files.end());
  // Resolving every stored song's path costs a walk of its folders per song: only playlists
  // need it.
  const auto locations =
      playlist_files.empty() ? std::unordered_map<std::string, std::string>{} : song_locations();

  std::vector<SourcePlaylist> playlists;
  std::unordered_set<std::string> ids;
  for (const fs::path& file : playlist_files) {
    // One file reached under two names (a linked file) is one playlist, under its first name.
    std::error_code error;
    const fs::path canonical = fs::canonical(file, error);
    std::string id = "folder:" + display_path(error ? file : canonical);
    if (!ids.insert(id).second) continue;

    const auto bytes = read_file(file);
    if (!bytes) {
      log_warn("Failed to read playlist " + display_path(file));
      continue;
    }
    const std::string text = utf8_lossy(*bytes);
    auto extension = file_extension(file).value_or("");
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const auto entries = extension == "pls" ? pls_entries(text) : m3u_entries(text);
    const fs::path base = file.has_parent_path() ? file.parent_path() : folder;

    SourcePlaylist playlist;
    for (const std::string& entry : entries) {
      const auto resolved = resolve_playlist_entry(base, entry);
      if (!resolved) continue;
      const auto song = locations.find(resolved->native());
      if (song != locations.end()) playlist.entries.push_back(song->second);
    }
    playlist.id = std::move(id);
    playlist.name = playlist_name(file);
    playlists.push_back(std::move(playlist));
  }

  try {
    replace_playlists(playlists, std::nullopt);
  } catch (const CoreError& error) {
    log_warn(std::string("Failed to sync folder playlists: ") + error.what());
  }
}

}  // namespace quill::core
