/*
 * Finds the musical key of a song that already has a transcript from timed lyrics. The calling
 * thread prepares the audio and stores the song as analysed, then hands path and hash to a
 * detached thread. That thread sends a key-only request, reads the key back from the transcript's
 * header and copies it into the song's record. The analyzer's reply carries no key here; the
 * transcript file is the link between the two steps.
 */
#include "analyzer/lrc_key_detection.hpp"

#include <system_error>
#include <thread>

#include "analyzer/analysis_job.hpp"
#include "analyzer_client/analyze_request.hpp"
#include "analyzer_client/analyzer_server.hpp"
#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "song/transcript_header.hpp"

namespace quill::core {

void start_lrc_key_detection(std::string_view file_hash) {
  const std::filesystem::path dir = ensure_songs_cache_dir();
  std::optional<Song> song;
  try {
    song = get_song_by_hash(file_hash);
  } catch (const CoreError&) {
  }
  if (!song) throw CoreError::message("Song not found");

  PreparedAudio prepared = prepare_song_audio(*song, dir);
  // The transcript was written under the old hash, so it has to move before the detection thread
  // looks for it under the new one. Both hashes must be well formed, as they become file names.
  if (prepared.file_hash != file_hash && is_file_hash(file_hash) &&
      is_file_hash(prepared.file_hash)) {
    std::error_code ignored;
    std::filesystem::rename(transcript_path(dir, file_hash),
                            transcript_path(dir, prepared.file_hash), ignored);
  }

  Song& stored = prepared.song;
  stored.is_analyzed = true;
  stored.transcript_source = TranscriptSource::Lrc;
  stored.key.reset();
  stored.override_key.reset();
  stored.tempo = 1.0;
  stored.key_offset = 0;
  stored.no_stems = true;
  try {
    update_song(prepared.file_hash, stored);
  } catch (const CoreError& error) {
    throw CoreError::message(error.what());
  }

  // The song is usable now; its key follows when the analyzer has found it.
  try {
    // std::thread copies both arguments, so the detached thread does not depend on `prepared`,
    // which ends with this function.
    std::thread(lrc_key_detection_main, prepared.audio_path, prepared.file_hash).detach();
  } catch (const std::system_error&) {
    // Without a thread the song just stays without a key, as after a failed detection.
  }
}

void detect_key_only(const std::filesystem::path& songs_cache_dir,
                     const std::filesystem::path& audio_path, const std::string& file_hash) {
  AnalyzeRequest request =
      analyze_request_from_settings(load_app_config(), audio_path, songs_cache_dir, file_hash);
  request.skip_transcription = true;
  request.skip_separation = true;
  const std::string line = analyze_request_line(request);

  // The slot lock lives for one pass, so another request may run between the attempts.
  // ensure_server stands outside the try block: its error leaves the function at once instead of
  // using up an attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    AnalyzerSlotLock slot = lock_analyzer_server_slot();
    AnalyzerServer& server = slot.ensure_server();
    AnalyzeOutcome outcome;
    try {
      outcome = send_analyze_request(server, line);
    } catch (const CoreError&) {
      // A failed request leaves its server in the slot; without clearing it, the second attempt
      // would get the same broken connection.
      slot.clear();
      continue;
    }
    switch (outcome.kind) {
      case AnalyzeOutcome::Kind::Done:
        return;
      case AnalyzeOutcome::Kind::Failed:
        throw CoreError::message(outcome.message);
      case AnalyzeOutcome::Kind::Cancelled:
        throw CoreError::message("key detection cancelled");
      case AnalyzeOutcome::Kind::OutOfMemory:
        slot.clear();
        // Leaves only the switch; the loop then makes the second attempt, or ends in the throw
        // below.
        break;
    }
  }
  throw CoreError::message("key detection failed");
}

void lrc_key_detection_main(std::filesystem::path audio_path, std::string file_hash) {
  std::filesystem::path songs_cache_dir;
  try {
    songs_cache_dir = ensure_songs_cache_dir();
    detect_key_only(songs_cache_dir, audio_path, file_hash);
  } catch (const CoreError& error) {
    log_warn("[analyzer] LRC key detection failed for " + file_hash + ": " + error.what());
    return;
  }
  const std::optional<TranscriptHeader> header = read_transcript_meta(songs_cache_dir, file_hash);
  try {
    // Read afresh, because the record may have changed while the detection ran.
    if (std::optional<Song> song = get_song_by_hash(file_hash)) {
      song->key = header ? header->key : std::nullopt;
      update_song(file_hash, *song);
    }
  } catch (const CoreError&) {
    // The song keeps no key; the transcript holds it for the next analysis.
  }
  log_info("[analyzer] LRC key detection complete for " + file_hash);
}

}  // namespace quill::core
