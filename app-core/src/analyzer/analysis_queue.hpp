#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "library_db/records/queue_meta.hpp"

namespace quill::core {

// A song's analysis state, as its analysis_queue row holds it.
struct QueuedStatus {
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct Analyzing {
    std::uint64_t pct = 0;  // the analyzer reports 0..100
    friend bool operator==(const Analyzing&, const Analyzing&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Queued, Analyzing, Failed> state;

  static QueuedStatus queued() { return {Queued{}}; }
  static QueuedStatus analyzing(std::uint64_t pct) { return {Analyzing{pct}}; }
  static QueuedStatus failed(std::string message) { return {Failed{std::move(message)}}; }

  friend bool operator==(const QueuedStatus&, const QueuedStatus&) = default;
};

// The analysis state of every song with a queue row, by file hash.
struct AnalysisQueue {
  std::map<std::string, QueuedStatus> entries;
  friend bool operator==(const AnalysisQueue&, const AnalysisQueue&) = default;
};

// "Queued", {"Analyzing": n} or {"Failed": "message"}.
json::Value queued_status_to_value(const QueuedStatus& status);
// {"entries": {hash: status, ...}}.
json::Value analysis_queue_to_value(const AnalysisQueue& queue);

// "analyzing" gives Analyzing (0 for a NULL percentage), "failed" gives Failed (empty for a
// NULL message), any other status text Queued.
QueuedStatus queued_status_from_row(const AnalysisQueueRow& row);

// The in-memory queue. One process-wide value behind the queue lock.
// Lock order: analyzer server slot, then the queue lock, then the library connection lock. The
// force-transcribe and skip-transcription locks and the cancel socket are never taken while the
// queue lock is held. Nothing that blocks for long (analysis, downloads, ffmpeg) runs under it.
struct AnalysisQueueState {
  // Oldest first; never holds a hash twice. It holds current_hash only when the running analysis
  // of that hash has been cancelled to be redone (a reset of the song being analysed).
  std::deque<std::string> pending_hashes;
  // The hash the worker took last, as it was queued (also after a remote song was re-keyed).
  std::optional<std::string> current_hash;
  // Hashes whose running or coming analysis is to stop; a hash stays until a job consumes it.
  std::unordered_set<std::string> cancelled_hashes;
  // True from the moment a worker is ordered until that worker finds the queue empty.
  bool worker_running = false;
};

// The queue state with its lock held for as long as this object lives. std::mutex does not
// poison: a holder that threw leaves the state as it was, and the next holder takes it over.
class LockedAnalysisQueue {
 public:
  AnalysisQueueState& operator*() const noexcept { return *state_; }
  AnalysisQueueState* operator->() const noexcept { return state_; }

 private:
  friend LockedAnalysisQueue lock_analysis_queue();
  LockedAnalysisQueue(std::unique_lock<std::mutex> lock, AnalysisQueueState& state)
      : lock_(std::move(lock)), state_(&state) {}
  std::unique_lock<std::mutex> lock_;
  AnalysisQueueState* state_;
};

// Takes the queue lock. Any thread; see the lock order above.
LockedAnalysisQueue lock_analysis_queue();

// The worker's two steps on the state; the caller holds the queue lock.
// Takes the front hash and makes it current, dropping a cancellation left over from an earlier
// run of the same hash (any cancellation issued after it was queued would have removed it from
// pending_hashes). With nothing pending: clears worker_running and current_hash, gives none.
std::optional<std::string> begin_next_analysis(AnalysisQueueState& state);
// The job has returned: no song is current.
void end_current_analysis(AnalysisQueueState& state);

// Queues the hashes that are neither pending nor being analysed and starts the worker when none
// runs; gives how many were queued. Songs with an UltraStar bundle are left out first. With
// `check_persisted` (songs chosen by a filter) a hash that has any queue row, failed included,
// is left out too. A song whose running analysis is cancelled counts as not being analysed, so
// it can be queued again to be redone. The queued rows are written under the queue lock, before
// the worker can see the hashes; a hash with no song in the library is queued without a row
// (its job only finds it missing). Never throws. Any thread; takes the library lock, then the
// queue lock and the library lock inside it.
std::size_t enqueue_hashes(std::vector<std::string> hashes, bool check_persisted);
// enqueue_hashes({hash}, false).
std::size_t enqueue_song(std::string_view file_hash);

// Removes the hashes whose song is in the library with an UltraStar bundle; unknown hashes and
// failed look-ups stay. Order is kept. Any thread; takes the library lock.
void drop_usdx_hashes(std::vector<std::string>& hashes);

// Writes the song's row in the state's form; a database error is dropped. Any thread; takes the
// library lock.
void set_analysis_status(std::string_view file_hash, const QueuedStatus& status);

// Every queue row as an AnalysisQueue; empty when the rows cannot be read. Any thread; takes the
// library lock.
AnalysisQueue load_analysis_queue();

// Consumes a pending cancellation of the song a job works on, under its queued and its
// effective hash (equal unless a remote song was re-keyed): removes both from the cancel set,
// deletes both rows (a hash queued again meanwhile keeps a queued row), forgets both hashes'
// transcription flags and logs. True means the job stops. Any thread; must not hold the queue
// lock (it takes it, then the library lock, then the set locks one at a time after releasing).
bool take_cancellation(std::string_view queued_hash, std::string_view effective_hash);
// The first half of take_cancellation, for a caller that already holds the queue lock (the job
// finishing a song): the cancel set and the rows. When it gives true, call
// finish_cancellation after releasing the lock.
bool consume_cancellation(AnalysisQueueState& state, std::string_view queued_hash,
                          std::string_view effective_hash);
// The second half: forgets the transcription flags of both hashes and logs "[analyzer] Analysis
// cancelled for <effective_hash>". Must not hold the queue lock.
void finish_cancellation(std::string_view queued_hash, std::string_view effective_hash);

// The force-transcribe set: a member's next analysis sends no lyrics. Own lock; any thread;
// never while the queue lock is held.
void insert_force_transcribe_hash(std::string_view file_hash);
// True when the hash was there.
bool remove_force_transcribe_hash(std::string_view file_hash);

// The skip-transcription set: a member's next analysis keeps the existing transcript. Own lock;
// any thread; never while the queue lock is held.
void mark_skip_transcription(std::string_view file_hash);
bool remove_skip_transcription_hash(std::string_view file_hash);

// What enqueue_hashes calls to start a worker (the caller has set worker_running and released
// the lock). spawn_analysis_worker by default; tests install one that runs no analyzer. Null
// restores the default. Any thread.
using AnalysisWorkerLauncher = void (*)();
void set_analysis_worker_launcher(AnalysisWorkerLauncher launcher);

}  // namespace quill::core
