#pragma once

#include <filesystem>

#include "song/song.hpp"

namespace quill::core {

// Copies a bundle song's stems (as <hash>_instrumental.mp3 and <hash>_vocals.mp3, whatever the
// entries' extensions) and, when it has one, its transcript into the songs cache, so that they
// can be shifted like any other song's. Files already there are kept; nothing is done for a
// song that is not a bundle. Each file is written as "<name>.part" and renamed once its length
// and digest matched the manifest. Throws CoreError: the bundle's errors, "this .kvx has no
// separated stems to shift". Any thread; the caller holds the song's transform lock.
void extract_bundle_stems(const Song& song, const std::filesystem::path& cache_dir);

}  // namespace quill::core
