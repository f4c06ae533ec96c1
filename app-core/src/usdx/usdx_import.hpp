#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "song/song.hpp"

// UltraStar texts found by the folder scan: detection, the media files they name, and their
// import as library songs. Media references are names relative to the text's folder and must
// stay inside it: an absolute name, a ".." component, or a name that resolves (links
// followed) to a place outside the folder is refused. All functions run on the scan thread,
// share no state and may run on any thread.
namespace quill::core {

// The media files one text names, joined to its folder; whether they exist is not tested.
struct UsdxMediaRefs {
  std::filesystem::path audio;
  std::optional<std::filesystem::path> vocals;
  std::optional<std::filesystem::path> instrumental;
  std::optional<std::filesystem::path> video;
};

// Whether a ".txt" file is an UltraStar text: its first 2048 bytes (one read) hold "#TITLE" and
// "#MP3" or "#AUDIO", in any letter case. False when it cannot be read.
bool is_usdx_text(const std::filesystem::path& path);

// The media files of a text that parses; none otherwise. References that would leave the
// folder are left out.
std::optional<UsdxMediaRefs> read_usdx_header(const std::filesystem::path& txt_path);
// The same as a list (audio first), empty when the text does not parse: what the folder scan
// keeps from being imported as songs of their own.
std::vector<std::filesystem::path> usdx_media_paths(const std::filesystem::path& txt_path);

// The folder joined with the trimmed name, when the name is set and stays inside the folder
// and the file exists as a regular file; none otherwise, without a message.
std::optional<std::filesystem::path> resolve_usdx_media(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& name);

// The bytes of the cover file the text names (inside its folder); none when it cannot be read.
std::optional<std::string> read_usdx_cover(const std::filesystem::path& txt_path,
                                           const std::optional<std::string>& cover);

// Stores a cover picture in the songs cache under the name of its digest, unless a file of that
// name is there already; none for empty bytes or when it cannot be written.
std::optional<std::filesystem::path> cache_cover_image(const std::filesystem::path& songs_cache_dir,
                                                       std::string_view bytes);

// Turns an UltraStar text into a song (file hash of the text, analysed, transcript source Usdx,
// an UltraStar bundle) and writes its transcript into the songs cache, replacing an earlier
// one. Throws CoreError: the parse errors, "USDX file has no parent directory", "USDX audio file
// not found: <path>", "USDX media name leaves the song folder: <name>", or the I/O error of
// hashing the text or writing the transcript.
Song import_usdx_song(const std::filesystem::path& txt_path,
                      const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
