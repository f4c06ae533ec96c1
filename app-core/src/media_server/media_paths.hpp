#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// Which files on disk the media server and the remote-control asset route may hand out. Every
// function reads the settings anew and caches nothing. Any thread.
namespace quill::core {

// The folders whose files may be served, in order: the songs cache, the videos cache, the
// backgrounds folder of the data directory and, with a folder library, the library folder.
// The base and data directories themselves are no roots: they hold the settings, the secret
// seed, the library database, the profiles and the log.
std::vector<std::filesystem::path> media_roots();

// Whether a file of this name may be served at all: a media extension (audio, video, picture,
// shader) and none of the names of the system's own files, whatever folder it lies in.
bool is_servable_media_name(const std::filesystem::path& name);

// The canonical form of `path` when it names a file that may be served: every link resolved,
// a servable name, and inside one of the media roots (each made canonical too; whole path
// components compared), or a file that the folder library names by `path` itself, as a song, its
// cover or a file of its UltraStar song, walked through a link inside the music folder. None
// otherwise, a path that does not exist included.
std::optional<std::filesystem::path> resolve_media_path(const std::filesystem::path& path);

// Whether `path` is a cover picture that may be shown: a jpg, jpeg, png or webp file (any
// letter case) inside the songs cache or, with a folder library, the library folder, or one
// that the folder library names by `path` (as resolve_media_path).
bool is_allowed_cover_path(const std::filesystem::path& path);

// Whether `root` holds `path`, both canonical, comparing whole components.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quill::core
