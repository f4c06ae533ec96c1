#include "analyzer/analysis_worker.hpp"

#include <deque>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "analysis_queue/analysis_queue.hpp"
#include "analysis_queue/lrc_key_detection.hpp"
#include "analyzer/analysis_job.hpp"
#include "core_error/core_error.hpp"
#include "library_db/song_records.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "song/transcript_header.hpp"

namespace quill::core {

namespace {

// Without the songs cache no song can be analysed. The waiting songs are failed with the reason
// rather than left showing "queued" with no worker to take them.
void fail_pending(const std::string& reason) {
  std::deque<std::string> pending;
  {
    const LockedAnalysisQueue queue = lock_analysis_queue();
    pending.swap(queue->pending_hashes);
    queue->worker_running = false;
    queue->current_hash.reset();
  }
  for (const std::string& hash : pending) set_analysis_status(hash, QueuedStatus::failed(reason));
}

}  // namespace

void spawn_analysis_worker() {
  try {
    std::thread(analysis_worker_main).detach();
  } catch (const std::system_error& error) {
    log_warn(std::string("[analyzer] Failed to start the analysis worker: ") + error.what());
    // The next enqueue tries again.
    lock_analysis_queue()->worker_running = false;
  }
}

void analysis_worker_main() {
  std::filesystem::path songs_cache_dir;
  try {
    songs_cache_dir = ensure_songs_cache_dir();
  } catch (const CoreError& error) {
    log_warn(std::string("[analyzer] ") + error.what());
    fail_pending(error.what());
    return;
  }
  for (;;) {
    std::optional<std::string> hash;
    {
      const LockedAnalysisQueue queue = lock_analysis_queue();
      hash = begin_next_analysis(*queue);
    }
    if (!hash) return;
    try {
      run_analysis_job(*hash, songs_cache_dir);
    } catch (const std::exception& error) {
      // One song's failure must not end the worker and strand the queue.
      log_warn("[analyzer] Analysis of " + *hash + " failed: " + error.what());
    }
    end_current_analysis(*lock_analysis_queue());
  }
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
