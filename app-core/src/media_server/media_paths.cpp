#include "media_server/media_paths.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "config/config_file.hpp"
#include "library_db/records/listed_files.hpp"
#include "media_server/request_text.hpp"
#include "paths/directories.hpp"
#include "source/folder/folder_source.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// What the player, the covers and the backgrounds load: audio and video containers (songs and
// their stems, playable videos), pictures and the shader sources of custom backgrounds.
constexpr std::array<std::string_view, 22> kServableExtensions = {
    "mp3", "ogg",  "oga", "opus", "wav", "m4a",  "aac", "flac", "wma",  "mp4",  "m4v",
    "mkv", "webm", "mov", "avi",  "jpg", "jpeg", "png", "webp", "glsl", "frag", "fs"};

// Files of the system that hold secrets or private data. The extension list keeps them out
// already; naming them too keeps them out should that list ever grow.
constexpr std::array<std::string_view, 9> kPrivateNames = {
    ".secret_seed", "config.json",      "remote-control.json", "songs.db",       "songs.db-wal",
    "songs.db-shm", "songs.db-journal", "profiles.json",       "quillborant.log"};

constexpr std::array<std::string_view, 4> kCoverExtensions = {"jpg", "jpeg", "png", "webp"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_extension_in(const fs::path& path, std::span<const std::string_view> extensions) {
  const std::string name = path.filename().native();
  const auto extension = path_extension(name);
  if (!extension) return false;
  const std::string lower = ascii_lower(*extension);
  return std::find(extensions.begin(), extensions.end(), lower) != extensions.end();
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

std::optional<fs::path> folder_library() {
  const AppConfig settings = load_app_config();
  if (!settings.library_source) return std::nullopt;
  const auto* folder = settings.library_source->as<LibrarySource::Folder>();
  if (folder == nullptr) return std::nullopt;
  return fs::path(folder->path);
}

// A file of the folder library that lies outside every root: the scan follows links, so that a
// song in a folder the music folder links to (another disk) is listed by the path it was walked
// by. Such a file is served only when the library names it, by that path (inside the music folder
// and without "." or ".." components): as a song, its cover or a file of its UltraStar song.
bool listed_by_folder_library(const fs::path& path) {
  const std::optional<fs::path> library = folder_library();
  if (!library || !path.is_absolute()) return false;
  for (const fs::path& part : path) {
    if (part == "." || part == "..") return false;
  }
  const fs::path folder = normal_folder_path(*library);
  if (!path_is_within(path, folder) || path == folder) return false;
  return library_lists_file(path.native(), folder.native());
}

}  // namespace

std::vector<fs::path> media_roots() {
  std::vector<fs::path> roots{songs_cache_dir(), videos_dir(), data_dir() / "backgrounds"};
  if (auto library = folder_library()) roots.push_back(std::move(*library));
  return roots;
}

bool is_servable_media_name(const fs::path& name) {
  const std::string file_name = name.filename().native();
  if (std::find(kPrivateNames.begin(), kPrivateNames.end(), file_name) != kPrivateNames.end()) {
    return false;
  }
  return has_extension_in(name, kServableExtensions);
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A root written with a trailing separator ends in an empty component.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> resolve_media_path(const fs::path& path) {
  auto canonical = canonical_or_none(path);
  if (!canonical || !is_servable_media_name(*canonical)) return std::nullopt;
  for (const fs::path& root : media_roots()) {
    const auto canonical_root = canonical_or_none(root);
    if (canonical_root && path_is_within(*canonical, *canonical_root)) return canonical;
  }
  if (listed_by_folder_library(path)) return canonical;
  return std::nullopt;
}

bool is_allowed_cover_path(const fs::path& path) {
  const auto canonical = canonical_or_none(path);
  if (!canonical || !has_extension_in(*canonical, kCoverExtensions)) return false;
  const auto cache = canonical_or_none(songs_cache_dir());
  if (cache && path_is_within(*canonical, *cache)) return true;
  const auto library = folder_library();
  if (!library) return false;
  const auto canonical_library = canonical_or_none(*library);
  return (canonical_library && path_is_within(*canonical, *canonical_library)) ||
         listed_by_folder_library(path);
}

}  // namespace quill::core
