#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "song/song.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// A song's audio made available as a local file.
struct PreparedAudio {
  Song song;  // re-keyed when a remote song's content hash differed
  std::filesystem::path audio_path;
  std::string file_hash;  // the effective hash
};

// Analyses one queued song from start to end; every outcome goes to the song's queue row and
// the log. Worker thread; takes the analyzer slot per attempt. Never throws.
void run_analysis_job(const std::string& queued_hash, const std::filesystem::path& songs_cache_dir);

// A local song as it is; a remote song downloaded through the configured source, re-keyed (row,
// queue row, file under sources/) when the downloaded content hashes differently. Throws
// CoreError. Any thread; may block on the network.
PreparedAudio prepare_song_audio(const Song& song, const std::filesystem::path& songs_cache_dir);
// The remote half of prepare_song_audio, with the provider it built from the settings.
PreparedAudio prepare_remote_song_audio(const Song& song,
                                        const std::filesystem::path& songs_cache_dir,
                                        SourceProvider& provider);

// Stores analysis results on the song (or clears them when `analysed` is false: key, override
// key, tempo 1.0, key offset 0, no stems false). True when the record was stored. Any thread;
// takes the library lock; never throws.
bool update_song_analysis_fields(const std::string& file_hash, bool analysed,
                                 const std::optional<std::string>& language,
                                 const std::optional<TranscriptSource>& source,
                                 const std::optional<std::string>& key,
                                 const std::optional<double>& tempo);

}  // namespace quill::core
