/*
 * Takes one queued song through its analysis: finds the record, makes the audio local, builds the
 * request, sends it to the analyzer server and stores the outcome in the song's record and queue
 * row. A remote song may change its hash on the way, so the later steps carry both the queued hash
 * and the effective one, and look for a cancellation under either. Cancellation is checked between
 * the steps, because downloads and waiting for the analyzer slot can take long. The queue lock is
 * taken only briefly, while the slot is held for a whole attempt.
 */
#include "analyzer/analysis_job.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "analyzer/analysis_queue.hpp"
#include "analyzer_client/analyze_request.hpp"
#include "analyzer_client/analyzer_server.hpp"
#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "common/utf8.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "lyrics/lrclib.hpp"
#include "media/file_hash.hpp"
#include "paths/directories.hpp"
#include "playback_media/playable_video.hpp"
#include "song/transcript_header.hpp"
#include "source/factory/source_factory.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// A look-up that throws counts as no song, so callers have a single case to handle: the job skips
// the song and update_song_analysis_fields gives false.
std::optional<Song> find_song(const std::string& file_hash) {
  try {
    return get_song_by_hash(file_hash);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

// "und", "unknown" and a blank text, in any case and between blanks, name no language.
bool names_a_language(std::string_view language) {
  std::string folded(trim_unicode_white_space(language));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !folded.empty() && folded != "und" && folded != "unknown";
}

// The user's override comes first; the song's own language counts only when there are lyrics to
// align. The name check runs last, so an override that names no language does not fall back to the
// song: override "und", song language "de" and lyrics present give no language at all.
std::optional<std::string> choose_language(const AppConfig& settings, const std::string& file_hash,
                                           const Song& song, bool has_lyrics) {
  std::optional<std::string> chosen;
  if (settings.language_overrides) {
    const auto found = settings.language_overrides->find(file_hash);
    if (found != settings.language_overrides->end()) chosen = found->second;
  }
  if (!chosen && has_lyrics) chosen = song.language;
  if (chosen && !names_a_language(*chosen)) chosen.reset();
  return chosen;
}

// What finishing a song stores, gathered before the queue lock is taken.
struct AnalysisResults {
  // Stays false when a cancellation made finish_done skip the gathering; store_results is not
  // reached in that case.
  bool complete = false;
  std::optional<TranscriptHeader> header;
};

AnalysisResults gather_results(const std::string& file_hash, const fs::path& songs_cache_dir) {
  AnalysisResults results;
  results.complete = is_song_cache_complete(songs_cache_dir, file_hash);
  if (!results.complete) return results;
  // A video song gets its playable copy now rather than when it is first sung; a failure is
  // only logged and the song is finished regardless.
  try {
    ensure_playable_source_video(file_hash);
  } catch (const std::exception& error) {
    log_warn("[analyzer] Playable source-video conversion failed for " + file_hash + ": " +
             error.what());
  }
  results.header = read_transcript_meta(songs_cache_dir, file_hash);
  return results;
}

// Stores the results. Holds the queue lock, so that enqueue and cancel wait for it.
void store_results(const std::string& file_hash, const AnalysisResults& results) {
  // The analyzer's word is not enough: without a complete set of cache files the song gets a
  // failed row and its record stays untouched.
  if (!results.complete) {
    set_analysis_status(file_hash,
                        QueuedStatus::failed("Transcript file not found after analysis"));
    return;
  }
  // An unreadable header does not fail the song. It is still marked analysed, with the values of a
  // default header.
  const TranscriptHeader header = results.header.value_or(TranscriptHeader{});
  try {
    remove_queue_entry(file_hash);
  } catch (const CoreError&) {
  }
  update_song_analysis_fields(file_hash, true, header.language, header.transcript_source,
                              header.key, header.tempo);
  log_info("[analyzer] Analysis complete for " + file_hash);
}

// The analyzer reported done. Long work (the playable video) runs without the queue lock; a
// cancellation that arrived meanwhile still wins, because it is consumed under the same lock
// that stores the results.
void finish_done(AnalyzerSlotLock& slot, const std::string& queued_hash,
                 const std::string& effective_hash, const fs::path& songs_cache_dir) {
  bool cancelled = false;
  {
    const LockedAnalysisQueue queue = lock_analysis_queue();
    // Only looks, without consuming: the flag has to survive until the second lock below, where
    // consuming it and storing the results form one step. Seeing it here merely saves the long
    // gathering.
    cancelled = queue->cancelled_hashes.contains(queued_hash) ||
                queue->cancelled_hashes.contains(effective_hash);
  }
  AnalysisResults results;
  if (!cancelled) results = gather_results(effective_hash, songs_cache_dir);
  {
    const LockedAnalysisQueue queue = lock_analysis_queue();
    cancelled = consume_cancellation(*queue, queued_hash, effective_hash);
    if (!cancelled) store_results(effective_hash, results);
  }
  if (cancelled) {
    // Has to come after the block above has ended, since finish_cancellation takes the queue lock
    // itself and that mutex is not recursive.
    finish_cancellation(queued_hash, effective_hash);
    slot.clear();
  }
}

// At most two attempts: a crash and an out-of-memory report share the one retry.
void run_attempts(const std::string& queued_hash, const std::string& effective_hash,
                  const std::string& request_line, const fs::path& songs_cache_dir) {
  // Set by the loop's own step, which every continue runs. A crash in the first pass continues and
  // makes it true; running out of memory in the second pass then ends as failed.
  bool retried = false;
  for (;; retried = true) {
    // Declared inside the loop, so the slot is given back between attempts and another thread
    // waiting for it, such as a pause, can get in.
    AnalyzerSlotLock slot = lock_analyzer_server_slot();
    AnalyzerServer* server = nullptr;
    try {
      server = &slot.ensure_server();
    } catch (const CoreError& error) {
      // A server that cannot be started is not retried. A pending cancellation takes precedence,
      // so that a cancelled song is not shown as failed.
      if (!take_cancellation(queued_hash, effective_hash)) {
        log_warn(std::string("[analyzer] Failed to start server: ") + error.what());
        set_analysis_status(effective_hash, QueuedStatus::failed(error.what()));
      }
      return;
    }
    // Waiting for the slot may have taken long; a song cancelled in that time must not be sent.
    if (take_cancellation(queued_hash, effective_hash)) {
      slot.clear();
      return;
    }

    AnalyzeOutcome outcome;
    try {
      outcome = send_analyze_request(
          *server, request_line,
          [&] {
            // Leaves the flag in place, because take_cancellation needs to find it afterwards to
            // drop the rows. As this takes the queue lock, run_attempts must not be called with
            // that lock held.
            const LockedAnalysisQueue queue = lock_analysis_queue();
            return queue->cancelled_hashes.contains(effective_hash) ||
                   queue->cancelled_hashes.contains(queued_hash);
          },
          [&](std::uint32_t pct) {
            set_analysis_status(effective_hash, QueuedStatus::analyzing(pct));
          });
    } catch (const CoreError& error) {
      // Checked before the error is treated as a crash: stopping the analyzer for a cancellation
      // can surface as a failed request, which must be neither retried nor recorded as a failure.
      if (take_cancellation(queued_hash, effective_hash)) {
        slot.clear();
        return;
      }
      log_warn(std::string("[analyzer] Server crashed: ") + error.what());
      slot.clear();
      if (retried) {
        set_analysis_status(effective_hash,
                            QueuedStatus::failed(std::string("Server crashed: ") + error.what()));
        return;
      }
      log_info("[analyzer] Respawning server and retrying");
      // The row still shows the progress of the broken attempt, so it goes back to 0.
      set_analysis_status(effective_hash, QueuedStatus::analyzing(0));
      continue;
    }

    switch (outcome.kind) {
      case AnalyzeOutcome::Kind::OutOfMemory:
        log_warn("[analyzer] CUDA OOM, killing server to free GPU memory");
        slot.clear();
        if (retried) {
          set_analysis_status(effective_hash, QueuedStatus::failed("CUDA out of memory"));
          return;
        }
        log_info("[analyzer] Respawning server and retrying with clean GPU");
        set_analysis_status(effective_hash, QueuedStatus::analyzing(0));
        continue;
      // A failure reported by the analyzer itself is final. The server is not cleared and stays in
      // the slot for the next song.
      case AnalyzeOutcome::Kind::Failed:
        set_analysis_status(effective_hash, QueuedStatus::failed(outcome.message));
        return;
      case AnalyzeOutcome::Kind::Cancelled:
        take_cancellation(queued_hash, effective_hash);
        slot.clear();
        return;
      case AnalyzeOutcome::Kind::Done:
        finish_done(slot, queued_hash, effective_hash, songs_cache_dir);
        return;
    }
  }
}

}  // namespace

// Until the audio is prepared only queued_hash is known; from then on status writes go to the
// effective hash. Each early return either consumes a cancellation or leaves the outcome in the
// log or the queue row.
void run_analysis_job(const std::string& queued_hash, const fs::path& songs_cache_dir) {
  const std::optional<Song> song = find_song(queued_hash);
  if (!song) {
    // Both arguments are the same hash here, which take_cancellation allows: the flag is found by
    // the first erase and the row is handled once.
    if (!take_cancellation(queued_hash, queued_hash)) {
      log_warn("[analyzer] Song with hash " + queued_hash + " not found in store, skipping");
      // A row left here would show a song nobody can see as queued until the next start.
      try {
        remove_queue_entry(queued_hash);
      } catch (const CoreError&) {
      }
    }
    return;
  }

  PreparedAudio prepared;
  try {
    prepared = prepare_song_audio(*song, songs_cache_dir);
  } catch (const CoreError& error) {
    if (!take_cancellation(queued_hash, queued_hash)) {
      log_warn(std::string("[analyzer] Failed to prepare audio for analysis: ") + error.what());
      set_analysis_status(queued_hash,
                          QueuedStatus::failed(std::string("audio prep failed: ") + error.what()));
    }
    return;
  }
  const std::string effective_hash = prepared.file_hash;
  // Catches a cancellation that arrived during the download, before the row is set to analysing.
  if (take_cancellation(queued_hash, effective_hash)) return;

  log_info("[analyzer] Starting analysis: " + display_path(prepared.audio_path) +
           " (hash=" + effective_hash + ")");
  set_analysis_status(effective_hash, QueuedStatus::analyzing(0));

  // Removing the flag uses it up, so it holds for one analysis. It may have been set before the
  // song was re-keyed, hence the look under the old hash too.
  const bool keep_transcript =
      remove_skip_transcription_hash(effective_hash) || remove_skip_transcription_hash(queued_hash);
  // The kept transcript was written under the old hash, while the request names the effective one,
  // so the file has to move along.
  if (keep_transcript && effective_hash != queued_hash) {
    try {
      std::error_code ignored;
      fs::rename(transcript_path(songs_cache_dir, queued_hash),
                 transcript_path(songs_cache_dir, effective_hash), ignored);
    } catch (const CoreError&) {
    }
  }

  const AppConfig settings = load_app_config();
  std::optional<fs::path> lyrics;
  // With a kept transcript or the force flag no lyrics are fetched. The request then carries none,
  // and choose_language ignores the song's own language.
  if (!keep_transcript && !remove_force_transcribe_hash(effective_hash)) {
    lyrics = fetch_lyrics_for_analysis(prepared.song, songs_cache_dir);
  }

  AnalyzeRequest request =
      analyze_request_from_settings(settings, prepared.audio_path, songs_cache_dir, effective_hash);
  request.skip_transcription = keep_transcript;
  request.lyrics = lyrics;
  request.language = choose_language(settings, effective_hash, prepared.song, lyrics.has_value());
  const std::string request_line = analyze_request_line(request);

  if (take_cancellation(queued_hash, effective_hash)) return;
  run_attempts(queued_hash, effective_hash, request_line, songs_cache_dir);
}

PreparedAudio prepare_song_audio(const Song& song, const fs::path& songs_cache_dir) {
  if (!song.origin.is_remote()) return PreparedAudio{song, song.path, song.file_hash};

  const std::unique_ptr<SourceProvider> provider = build_source_provider(load_app_config());
  // The job catches this and records it in the queue row as "audio prep failed: " followed by the
  // message.
  if (!provider) throw CoreError::message("no active library source");
  return prepare_remote_song_audio(song, songs_cache_dir, *provider);
}

PreparedAudio prepare_remote_song_audio(const Song& song, const fs::path& songs_cache_dir,
                                        SourceProvider& provider) {
  const fs::path downloaded = provider.download_source(song, songs_cache_dir);
  const std::string new_hash = compute_file_hash(downloaded);
  if (new_hash == song.file_hash) return PreparedAudio{song, downloaded, new_hash};

  // The content hashes differently from the item's key: the song moves to its content's hash,
  // so that its cache files match what the analyzer hashes.
  std::string extension = downloaded.extension().string();
  // The extension comes with its dot, which is added again below: "track.mp3" gives "mp3" and the
  // target "<new hash>.mp3", while a name without an extension ends in ".bin".
  if (!extension.empty()) extension.erase(0, 1);
  if (extension.empty() || !is_valid_utf8(extension)) extension = "bin";
  const fs::path target = songs_cache_dir / "sources" / (new_hash + "." + extension);
  Song rekeyed = song;
  rekeyed.file_hash = new_hash;
  rekeyed.path = target;
  if (downloaded != target) {
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    if (fs::exists(target, ignored)) {
      // The same content was downloaded and re-keyed before, maybe for another item of the
      // library (an album track and its compilation copy): that file stays the other song's,
      // and this one keeps its own path and finds the file by its new hash.
      fs::remove(downloaded, ignored);
      rekeyed.path = song.path;
    } else {
      // Unlike the ignored errors above, a failed move must stop here, before the record is
      // pointed at a file that is not there. It also reveals a directory that could not be
      // created.
      std::error_code error;
      fs::rename(downloaded, target, error);
      if (error) throw CoreError::io(error);
    }
  }

  try {
    update_song_hash(song.file_hash, new_hash, rekeyed);
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("failed to rekey remote song: ") + error.what());
  }
  // The audio path is the target even where the song kept its own path, since the target is the
  // file that exists.
  return PreparedAudio{std::move(rekeyed), target, new_hash};
}

bool update_song_analysis_fields(const std::string& file_hash, bool analysed,
                                 const std::optional<std::string>& language,
                                 const std::optional<TranscriptSource>& source,
                                 const std::optional<std::string>& key,
                                 const std::optional<double>& tempo) {
  std::optional<Song> song = find_song(file_hash);
  if (!song) return false;
  // Language and source are overwritten in both cases, so a caller that clears the song passes
  // them empty.
  song->language = language;
  song->transcript_source = source;
  song->is_analyzed = analysed;
  if (analysed) {
    song->key = key;
    // The record's tempo is not optional: when the analysis gives none, the earlier value stays,
    // whereas a missing key clears the old one.
    if (tempo) song->tempo = *tempo;
    std::optional<TranscriptHeader> header;
    try {
      header = read_transcript_meta(songs_cache_dir(), file_hash);
    } catch (const CoreError&) {
    }
    // Read from the transcript on disk rather than passed in; without a readable header the song
    // counts as having stems.
    song->no_stems = header && header->no_stems;
  } else {
    // The user's override key and key offset go too, as they relate to the analysis being cleared.
    // In the analysed case above they are left alone.
    song->key.reset();
    song->override_key.reset();
    song->tempo = 1.0;
    song->key_offset = 0;
    song->no_stems = false;
  }
  normalize_song(*song);
  try {
    update_song(file_hash, *song);
  } catch (const CoreError&) {
    return false;
  }
  return true;
}

}  // namespace quill::core
