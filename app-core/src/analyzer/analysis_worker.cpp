#include "analyzer/analysis_worker.hpp"

#include <deque>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "analyzer/analysis_job.hpp"
#include "analyzer/analysis_queue.hpp"
#include "core_error/core_error.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"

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

}  // namespace quill::core
