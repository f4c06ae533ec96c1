#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill::core {

// For a song whose transcript was just written from timed lyrics without stems: prepares its
// audio (a remote song is downloaded and may be re-keyed, its transcript following it to the new
// hash), stores it as analysed with an LRC transcript, no stems, no key and tempo 1.0, and starts
// a thread that detects its key. Throws CoreError "Song not found", the audio preparation's
// error, or the store's error text. Command thread; may block on the network.
void start_lrc_key_detection(std::string_view file_hash);

// Asks the shared analyzer for the key only (no separation, no transcription); the analyzer
// writes it into the existing transcript. At most two attempts, each holding the analyzer slot;
// a connection failure or out-of-memory report empties the slot before the next. Throws
// CoreError: the analyzer's start error (no second attempt), the analyzer's error message, or
// "key detection failed" after two failed attempts. Key-detection thread.
void detect_key_only(const std::filesystem::path& songs_cache_dir,
                     const std::filesystem::path& audio_path, const std::string& file_hash);

// The body of the key-detection thread of a song with timed lyrics: detect_key_only on the songs
// cache, then the transcript's key (none when it has none) copied into the song's record. Logs
// "[analyzer] LRC key detection complete for <hash>" or "... failed for <hash>: <error>".
// Key-detection thread (started detached by start_lrc_key_detection); never throws.
void lrc_key_detection_main(std::filesystem::path audio_path, std::string file_hash);

}  // namespace quill::core
