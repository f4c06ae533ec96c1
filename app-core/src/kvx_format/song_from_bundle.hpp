#pragma once

#include <filesystem>
#include <optional>

#include "kvx_format/bundle_reader.hpp"
#include "song/song.hpp"

namespace quill::core {

// The library song of a bundle file found by the folder scan. The bundle must pass
// verify_bundle and carry base metadata (tempo 1.0, key offset 0, no override key, a finite
// duration of at least 0), the audio entries its no_stems flag asks for, "video.mp4" when it is
// a video, and a well-formed "transcript.json" when it is analysed. The song is keyed by the
// file hash of the bundle file itself; media and transcript stay inside the bundle, only the
// cover is copied into the songs cache, and nothing is written unless the bundle is accepted.
// Throws CoreError. Any thread.
Song song_from_bundle(const std::filesystem::path& bundle_path,
                      const std::filesystem::path& songs_cache_dir);

// Stores the first listed "cover." entry in the songs cache (named by its digest, an existing
// file left as it is) and gives its path; none when there is no such entry or it cannot be read
// or stored. Only that first entry is tried.
std::optional<std::filesystem::path> cover_from_bundle(
    const Bundle& bundle, const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
