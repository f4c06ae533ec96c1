#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "song/song.hpp"

namespace quill::core {

// The lyrics transcript a song plays with. At a tempo other than 1.0 every time of the
// transcript is divided by the tempo, in a copy <hash>_transcript_<tempo>.json beside it that is
// always made from the transcript itself, never from another copy.

// Writes the copy for `tempo` (a normalised tempo other than 1.0) from
// <cache>/<hash>_transcript.json: the start and end of each segment and of each word scaled,
// the top-level tempo and key set, everything else as it was. Written atomically, as pretty
// JSON with sorted keys. Returns its path. Throws CoreError: the I/O error of the read or the
// write, the JSON error of a transcript that does not parse, "transcript is not a JSON
// object". Any thread; two writers of one copy write the same bytes.
std::filesystem::path write_tempo_transcript(const std::filesystem::path& cache_dir,
                                             std::string_view file_hash, std::string_view key,
                                             double tempo);

// The path of the transcript to play for the song's stored state: the copy of its normalised
// tempo, made when missing, else the transcript itself (also when the song is unknown, has no
// key, or the copy cannot be made; that failure is logged). Looks the song up. Throws only
// CoreError "invalid file hash". Any thread.
std::filesystem::path load_tempo_transcript(const std::filesystem::path& cache_dir,
                                            std::string_view file_hash);
// The same for a song already looked up (none: unknown or the lookup failed).
std::filesystem::path tempo_transcript_to_play(const std::filesystem::path& cache_dir,
                                               std::string_view file_hash,
                                               const std::optional<Song>& song);

// The transcript of the song as stored, parsed but not checked for shape: the file to play
// (above) or, for a bundle song whose transcript was never extracted, the bundle's
// "transcript.json" entry. None when the song has no transcript: no file and no such entry.
// Throws CoreError: the I/O error, the JSON error, or the bundle's error. Any thread.
std::optional<json::Value> load_transcript(std::string_view file_hash);

}  // namespace quill::core
