#pragma once

#include <filesystem>
#include <string>

#include "cache/song_cache_files.hpp"
#include "song/song.hpp"

namespace quill::core {

// The song of a local media file: its file hash, its analysed state from the songs cache, and
// the probed tags, duration and cover. A probe that fails leaves the fallback values (the file
// stem, "Unknown Artist", "Unknown Album", no cover, duration 0) and its message in
// `probe_failure`, when given, for the caller to log; only an empty file (CoreError "the file is
// empty") and a file that cannot be hashed (CoreError, I/O kind) fail. With `transcripts` (the
// cache's listing, list_transcript_hashes) a song it lacks counts as not analysed without a
// look at the cache. Any thread.
Song song_from_file(const std::filesystem::path& path, const std::filesystem::path& songs_cache_dir,
                    bool is_video, std::string* probe_failure = nullptr,
                    const TranscriptHashes* transcripts = nullptr);

// Probes the song's file again and takes over title, artist, album, duration and cover (none
// when the file has no picture now). On a failed probe the song is unchanged and the probe's
// CoreError is thrown. For local songs only. Any thread.
void probe_media_closure(Song& song, const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
