#pragma once

#include <filesystem>
#include <string_view>

namespace quill::core {

// Exports one library song as a song bundle into `dest_dir` (created when missing) and gives
// the bundle's path: "<artist slug>_<title slug>_<6 random characters>.kvx". The song's audio
// (its media file when it has no stems, else the stems from the songs cache), cover, transcript,
// lyrics file and playable video go in, with the song's metadata at its original key and tempo.
// The bundle is written as "<name>.kvx.part" and renamed when complete; a failure removes it.
// Throws CoreError: the library's error, "song not found", "audio file hash does not match the
// library record", "original stems are missing; re-analyze before creating a bundle", or the
// writer's errors (bundle_writer.hpp). Any thread; blocking (reads every source twice).
std::filesystem::path export_song_bundle(std::string_view file_hash,
                                         const std::filesystem::path& dest_dir);

}  // namespace quill::core
