#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/function_ref.hpp"
#include "lyrics/lyrics_file.hpp"

// The lyrics commands: the user's own lyrics for a song, either to be aligned by a new analysis
// (a lyrics file, with or without line windows) or taken as they are (a transcript from timed
// LRC text). UltraStar songs are refused: their notes are their lyrics.
//
// Every command that writes needs the hash of a song in the library ("Song not found"
// otherwise, before anything is written), and writes its new file through a temporary file
// before it deletes what the new file replaces, so a failed write loses nothing. Errors are
// CoreError messages meant for the user. The commands run on the calling thread and take the
// library lock and the queue lock for their short steps; two commands for one song at once are
// not serialised (the later write wins).
namespace quill::core {

// The song's lyrics file; none when there is none or it cannot be read. Never throws.
std::optional<LyricsFile> load_lyrics(std::string_view file_hash);

// Called by the commands that queue an analysis once the request has passed all of its own
// checks and before anything is written, so that a refusal it throws (the analyzer cannot run
// here) comes after the request's own refusals and changes nothing.
using BeforeQueueing = FunctionRef<void()>;

// Stores the lines (trimmed, blank ones dropped) without windows and queues the song to align
// them. Throws "Cannot edit lyrics for USDX songs", "Lyrics cannot be empty", "Song not found",
// then what `before_queueing` throws, or "Failed to write lyrics file: <cause>".
void save_lyrics(std::string_view file_hash, const std::vector<std::string>& lines,
                 BeforeQueueing before_queueing);
void save_lyrics(std::string_view file_hash, const std::vector<std::string>& lines);

// Stores the lines of the LRC text, each with the span its stamps give it, and queues the song
// to align each line inside its span. Throws as save_lyrics, or the LRC parser's error.
void align_lrc_lyrics(std::string_view file_hash, std::string_view lrc_text,
                      BeforeQueueing before_queueing);
void align_lrc_lyrics(std::string_view file_hash, std::string_view lrc_text);

// Takes the LRC text's timing as the song's transcript: the song becomes analysed at once, with
// its stems and no-stems flag kept and its key kept (or taken from the old transcript). Throws
// "Cannot edit lyrics for USDX songs", the LRC parser's error, "Song not found", "Failed to write
// transcript: <cause>" or the library's error.
void apply_timed_lyrics(std::string_view file_hash, std::string_view lrc_text);

// Takes the LRC text's timing as the song's transcript, then either queues stem separation and
// key detection keeping that transcript (`separate_stems`), or marks the song as one without
// stems and detects its key alone in the background. Throws "Cannot provide lyrics for USDX
// songs", the LRC parser's error, "Song not found", then (with `separate_stems`) what
// `before_queueing` throws, "Failed to write transcript: <cause>" or the key detection's start
// error.
void provide_lrc(std::string_view file_hash, std::string_view lrc_text, bool separate_stems,
                 BeforeQueueing before_queueing);
void provide_lrc(std::string_view file_hash, std::string_view lrc_text, bool separate_stems);

// Stores the song's lyrics file, deletes its transcripts, resets its analysis (language kept)
// and queues it. Throws "Song not found" or "Failed to write lyrics file: <cause>".
void write_lyrics_file(std::string_view file_hash, const LyricsFile& file);

}  // namespace quill::core
