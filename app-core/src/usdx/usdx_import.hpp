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

// Whether a ".txt" file is an UltraStar text: its first 2048 bytes (one read) hold "#TITLE" and
// "#MP3" or "#AUDIO", in any letter case. False when it cannot be read.
bool is_usdx_text(const std::filesystem::path& path);

// The media files a text names, as a list (audio first), empty when the text does not parse;
// references that would leave the folder are left out. What the folder scan keeps from being
// imported as songs of their own.
std::vector<std::filesystem::path> read_usdx_media_paths(const std::filesystem::path& txt_path);

// The folder joined with the trimmed name, when the name is set and stays inside the folder
// and the file exists as a regular file; none otherwise, without a message.
std::optional<std::filesystem::path> resolve_usdx_media(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& name);

// Turns an UltraStar text into a song (file hash of the text, analysed, transcript source Usdx,
// an UltraStar bundle) and writes its transcript into the songs cache, replacing an earlier
// one. Throws CoreError: the parse errors, "USDX file has no parent directory", "USDX audio file
// not found: <path>", "USDX media name leaves the song folder: <name>", or the I/O error of
// hashing the text or writing the transcript.
Song import_usdx_song(const std::filesystem::path& txt_path,
                      const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
