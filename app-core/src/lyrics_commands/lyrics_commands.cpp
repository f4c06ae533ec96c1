/*
 * Turns lyrics supplied by the user into either a lyrics file to be aligned or a finished
 * transcript. save_lyrics and align_lrc_lyrics build a LyricsFile and share the local
 * write_lyrics_file, which stores it, drops the old transcripts, resets the analysis and queues
 * the song. apply_timed_lyrics and provide_lrc convert parsed LRC segments straight into a
 * transcript and then delete the lyrics file. In each path the new file is written first, then the
 * replaced files go, then the library record changes, and queueing or key detection comes last.
 */
#include "lyrics_commands/lyrics_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "analyzer/analysis_job.hpp"
#include "analyzer/analysis_queue.hpp"
#include "analyzer/lrc_key_detection.hpp"
#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "lrc/lrc_parser.hpp"
#include "lyrics/lrc_transcript.hpp"
#include "paths/directories.hpp"
#include "song/transcript_header.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCannotEdit = "Cannot edit lyrics for USDX songs";
constexpr const char* kCannotProvide = "Cannot provide lyrics for USDX songs";

// The library's song of this hash; none for a malformed hash, an unknown one or a failed lookup.
std::optional<Song> find_song(std::string_view file_hash) {
  // Tested ahead of the lookup, so a malformed hash never reaches the library.
  if (!is_file_hash(file_hash)) return std::nullopt;
  try {
    return get_song_by_hash(file_hash);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

// Lets an absent song pass: the callers check their text next, and require_song reports the
// missing song after that. Blank lines for an unknown hash thus give "Lyrics cannot be empty", not
// "Song not found".
void refuse_usdx(const std::optional<Song>& song, const char* message) {
  if (song && song->usdx) throw CoreError::message(message);
}

Song require_song(std::optional<Song> song) {
  if (!song) throw CoreError::message("Song not found");
  return std::move(*song);
}

// For the callers that check nothing before the song is queued.
constexpr auto nothing_before_queueing = [] {};

// A missing file is no error, and a failed deletion does not stop the command, whose new file is
// already written.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void write_transcript_or_fail(const fs::path& dir, std::string_view file_hash,
                              const json::Value& transcript) {
  try {
    write_transcript_json(dir, file_hash, transcript);
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to write transcript: ") + error.what());
  }
}

// What a transcript written from timed lyrics replaces: the lyrics to align and the tempo copies
// of the old transcript. Deleted only once the new transcript is in place.
void remove_replaced_by_transcript(const fs::path& dir, std::string_view file_hash) {
  remove_tempo_transcripts(dir, file_hash);
  remove_quietly(lyrics_path(dir, file_hash));
}

// The common end of the commands that have lyrics aligned; the public function of the same name
// takes two arguments and calls this one. The callback runs after the song is known to exist and
// before the cache is touched, so a refusal thrown there leaves files, record and queue as they
// were.
void write_lyrics_file(std::string_view file_hash, const LyricsFile& file,
                       BeforeQueueing before_queueing) {
  const Song song = require_song(find_song(file_hash));
  before_queueing();
  const fs::path dir = ensure_songs_cache_dir();
  try {
    write_lyrics_json(dir, file_hash, file);
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to write lyrics file: ") + error.what());
  }
  // From here on the new lyrics are on disk, so the old transcript can go. Queueing stays last, so
  // that an analysis starting at once finds the new lyrics and the reset record.
  remove_quietly(transcript_path(dir, file_hash));
  remove_tempo_transcripts(dir, file_hash);
  update_song_analysis_fields(std::string(file_hash), false, song.language, std::nullopt,
                              std::nullopt, std::nullopt);
  enqueue_song(file_hash);
}

}  // namespace

std::optional<LyricsFile> load_lyrics(std::string_view file_hash) {
  try {
    return read_lyrics_file(ensure_songs_cache_dir(), file_hash);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

void save_lyrics(std::string_view file_hash, const std::vector<std::string>& lines) {
  save_lyrics(file_hash, lines, nothing_before_queueing);
}

void save_lyrics(std::string_view file_hash, const std::vector<std::string>& lines,
                 BeforeQueueing before_queueing) {
  refuse_usdx(find_song(file_hash), kCannotEdit);
  LyricsFile file;
  for (const std::string& line : lines) {
    // The lines "  Hello ", "" and " \t" leave just "Hello"; blank lines between verses are
    // dropped too.
    const std::string_view trimmed = trim_unicode_white_space(line);
    if (!trimmed.empty()) file.lines.emplace_back(trimmed);
  }
  if (file.lines.empty()) throw CoreError::message("Lyrics cannot be empty");
  write_lyrics_file(file_hash, file, before_queueing);
}

void align_lrc_lyrics(std::string_view file_hash, std::string_view lrc_text) {
  align_lrc_lyrics(file_hash, lrc_text, nothing_before_queueing);
}

void align_lrc_lyrics(std::string_view file_hash, std::string_view lrc_text,
                      BeforeQueueing before_queueing) {
  refuse_usdx(find_song(file_hash), kCannotEdit);
  const std::vector<LrcSegment> segments = parse_lrc(lrc_text);
  LyricsFile file;
  // Must exist before the loop. Each pass adds one line and one window, which keeps both lists
  // equally long, with window i belonging to line i.
  file.windows.emplace();
  for (const LrcSegment& segment : segments) {
    file.lines.push_back(segment.text);
    file.windows->push_back({segment.start, segment.end});
  }
  write_lyrics_file(file_hash, file, before_queueing);
}

void write_lyrics_file(std::string_view file_hash, const LyricsFile& file) {
  write_lyrics_file(file_hash, file, nothing_before_queueing);
}

void apply_timed_lyrics(std::string_view file_hash, std::string_view lrc_text) {
  refuse_usdx(find_song(file_hash), kCannotEdit);
  const std::vector<LrcSegment> segments = parse_lrc(lrc_text);
  // Looked up again because the first lookup served only the USDX refusal; this copy is the one
  // changed and stored below.
  Song song = require_song(find_song(file_hash));
  const fs::path dir = ensure_songs_cache_dir();

  // Settled before the write, which replaces the old transcript. If the record has no key and the
  // old header says "Am", both the new transcript and the record get "Am".
  std::optional<std::string> key = song.key;
  if (!key) {
    if (const std::optional<TranscriptHeader> old = read_transcript_meta(dir, file_hash)) {
      key = old->key;
    }
  }
  write_transcript_or_fail(dir, file_hash,
                           lrc_to_transcript(segments, song.language, key, song.no_stems));
  remove_replaced_by_transcript(dir, file_hash);

  // The tempo copies were just deleted, so the record returns to tempo 1.0, with no key shift or
  // override. A failed transcript write throws earlier and leaves the record unchanged.
  song.key = std::move(key);
  song.override_key.reset();
  song.tempo = 1.0;
  song.key_offset = 0;
  song.is_analyzed = true;
  song.transcript_source = TranscriptSource::Lrc;
  update_song(file_hash, song);
}

void provide_lrc(std::string_view file_hash, std::string_view lrc_text, bool separate_stems) {
  provide_lrc(file_hash, lrc_text, separate_stems, nothing_before_queueing);
}

void provide_lrc(std::string_view file_hash, std::string_view lrc_text, bool separate_stems,
                 BeforeQueueing before_queueing) {
  refuse_usdx(find_song(file_hash), kCannotProvide);
  const std::vector<LrcSegment> segments = parse_lrc(lrc_text);
  const Song song = require_song(find_song(file_hash));
  // Without stem separation nothing is queued here, so the callback is not run.
  if (separate_stems) before_queueing();
  const fs::path dir = ensure_songs_cache_dir();

  // The key is left empty because both branches below have it detected. The last argument is the
  // no-stems flag, hence the negation: separate_stems true passes false.
  write_transcript_or_fail(
      dir, file_hash, lrc_to_transcript(segments, song.language, std::nullopt, !separate_stems));
  remove_replaced_by_transcript(dir, file_hash);
  if (separate_stems) {
    update_song_analysis_fields(std::string(file_hash), false, song.language, std::nullopt,
                                std::nullopt, std::nullopt);
    // The next analysis keeps the transcript just written: stems and key only.
    mark_skip_transcription(file_hash);
    // Queued after the mark, or an analysis starting at once could miss it and transcribe the song
    // again.
    enqueue_song(file_hash);
    return;
  }
  // An error thrown here leaves the new transcript in place, with the old lyrics file already
  // removed.
  start_lrc_key_detection(file_hash);
}

}  // namespace quill::core
