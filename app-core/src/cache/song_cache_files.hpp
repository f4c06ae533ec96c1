#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quill::core {

// The names of a song's files in the songs cache D, all made from its file hash. A hash from
// outside is checked (is_file_hash) before it becomes part of a path:
// - the path builders throw CoreError "invalid file hash" for a malformed hash;
// - the tests (is_tempo_transcript_name, has_shifted_stem_pair, is_song_cache_complete) answer
//   false, as nothing of such a song can be in the cache;
// - the removers do nothing.
// No function keeps state or takes a lock; all may run on any thread and block on the disk.

// D/<hash>_vocals.mp3 and D/<hash>_instrumental.mp3.
std::filesystem::path vocals_mp3_path(const std::filesystem::path& dir, std::string_view file_hash);
std::filesystem::path instrumental_mp3_path(const std::filesystem::path& dir,
                                            std::string_view file_hash);
// D/<hash>_transcript.json.
std::filesystem::path transcript_path(const std::filesystem::path& dir, std::string_view file_hash);
// D/<hash>_lyrics.json.
std::filesystem::path lyrics_path(const std::filesystem::path& dir, std::string_view file_hash);
// D/playable_videos/<hash>.mp4. Creates the folder first and ignores a failure to do so: the
// caller's own write then fails with a better error.
std::filesystem::path playable_video_path(const std::filesystem::path& dir,
                                          std::string_view file_hash);
// D/<hash>_vocals_<key label>_<tempo label>.mp3, and the same for the instrumental.
std::filesystem::path shifted_vocals_path(const std::filesystem::path& dir,
                                          std::string_view file_hash, std::string_view key,
                                          double tempo);
std::filesystem::path shifted_instrumental_path(const std::filesystem::path& dir,
                                                std::string_view file_hash, std::string_view key,
                                                double tempo);
// D/<hash>_transcript_<tempo label>.json.
std::filesystem::path tempo_transcript_path(const std::filesystem::path& dir,
                                            std::string_view file_hash, double tempo);

// A key text made safe for a file name: only ASCII letters, digits, '#' and '_', no '_' at
// either end, never empty ("Unknown").
std::string sanitize_key_label(std::string_view key);
// The tempo rounded to tenths, halves away from zero, as "1.0", "0.9"...; 1.0 for a tempo that
// is not a finite number above zero.
std::string tempo_label(double tempo);

// True when `file_name` is <hash>_transcript_<anything>.json.
bool is_tempo_transcript_name(std::string_view file_name, std::string_view file_hash);
// True when D holds <hash>_instrumental_<S>.mp3 and <hash>_vocals_<S>.mp3 for some S.
bool has_shifted_stem_pair(const std::filesystem::path& dir, std::string_view file_hash);
// The song's analysis is complete on disk: a transcript and a stem pair (MP3, OGG or shifted),
// or a transcript that says the song needs no stems.
bool is_song_cache_complete(const std::filesystem::path& dir, std::string_view file_hash);

// The hashes of D's entries named <hash>_transcript.json, from one listing of D. A scan asks
// is_song_cache_complete of thousands of songs, most of which have no transcript, and a look at
// the disk for each missing name cost more than the listing. Empty when D does not exist; none
// when it cannot be listed otherwise, so that each song is looked up as before.
struct TranscriptHashOf {
  using is_transparent = void;
  std::size_t operator()(std::string_view hash) const {
    return std::hash<std::string_view>{}(hash);
  }
};
// Looked up by a string_view, without a copy of the hash for each song.
using TranscriptHashes = std::unordered_set<std::string, TranscriptHashOf, std::equal_to<>>;
std::optional<TranscriptHashes> list_transcript_hashes(const std::filesystem::path& dir);
// is_song_cache_complete, false without a look at the disk for a hash that `listed` lacks. A
// transcript written after the listing is not seen.
bool is_song_cache_complete(const std::filesystem::path& dir, std::string_view file_hash,
                            const TranscriptHashes* listed);

// Deletes every file of the song: the seven fixed files (transcript, MP3 and OGG stems, lyrics,
// playable video) and every file named <hash>_instrumental_*, <hash>_vocals_* or a tempo
// transcript. Other files of the cache stay.
void remove_song_cache_files(const std::filesystem::path& dir, std::string_view file_hash);
// Deletes the song's tempo transcripts; the transcript itself stays.
void remove_tempo_transcripts(const std::filesystem::path& dir, std::string_view file_hash);

}  // namespace quill::core
