#include "analyzer/analysis_queue.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <unordered_map>

#include "analyzer/analysis_worker.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"

namespace quill::core {

namespace {

// One write per line, so that the lines of concurrent threads never mix.

AnalysisQueueState& queue_state() {
  static AnalysisQueueState state;
  return state;
}

std::mutex& queue_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A set of hashes behind a lock of its own.
class HashSet {
 public:
  void insert(std::string_view hash) {
    const std::lock_guard lock(mutex_);
    hashes_.emplace(hash);
  }
  bool remove(std::string_view hash) {
    const std::lock_guard lock(mutex_);
    return hashes_.erase(std::string(hash)) > 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> hashes_;
};

HashSet& force_transcribe_hashes() {
  static HashSet set;
  return set;
}

HashSet& skip_transcription_hashes() {
  static HashSet set;
  return set;
}

std::atomic<AnalysisWorkerLauncher> g_worker_launcher{nullptr};

void launch_worker() {
  const AnalysisWorkerLauncher launcher = g_worker_launcher.load();
  if (launcher != nullptr) {
    launcher();
  } else {
    spawn_analysis_worker();
  }
}

bool is_pending(const AnalysisQueueState& state, std::string_view hash) {
  return std::find(state.pending_hashes.begin(), state.pending_hashes.end(), hash) !=
         state.pending_hashes.end();
}

AnalysisQueueRow queued_row(std::string hash) {
  return AnalysisQueueRow{std::move(hash), "queued", std::nullopt, std::nullopt};
}

// Rows of a cancelled song go; a song queued again meanwhile keeps a queued row, since the
// running attempt may have overwritten it with its progress. Holds the queue lock.
void drop_cancelled_rows(const AnalysisQueueState& state, std::string_view queued_hash,
                         std::string_view effective_hash) {
  for (const std::string_view hash : {queued_hash, effective_hash}) {
    try {
      if (is_pending(state, hash)) {
        upsert_queue_entry(hash, "queued", std::nullopt, std::nullopt);
      } else {
        remove_queue_entry(hash);
      }
    } catch (const CoreError&) {
      // The in-memory queue decides what the worker does; a stale row is cleared at start-up.
    }
    if (queued_hash == effective_hash) break;
  }
}

// What the library knows of a list of hashes: which carry an UltraStar bundle and which have no
// song at all. A hash whose look-up failed is in neither.
struct SongPresence {
  std::unordered_set<std::string> bundled;
  std::unordered_set<std::string> absent;
};

SongPresence look_up_songs(const std::vector<std::string>& hashes) {
  SongPresence presence;
  if (hashes.empty()) return presence;
  try {
    std::unordered_set<std::string> found;
    for (const Song& song : get_songs_by_hashes(hashes)) {
      found.insert(song.file_hash);
      if (song.usdx) presence.bundled.insert(song.file_hash);
    }
    for (const std::string& hash : hashes) {
      if (!found.contains(hash)) presence.absent.insert(hash);
    }
  } catch (const CoreError&) {
    // One unreadable row spoils the batch: ask per hash, so that only its own hash is unknown.
    presence = {};
    for (const std::string& hash : hashes) {
      try {
        const std::optional<Song> song = get_song_by_hash(hash);
        if (!song) {
          presence.absent.insert(hash);
        } else if (song->usdx) {
          presence.bundled.insert(hash);
        }
      } catch (const CoreError&) {
      }
    }
  }
  return presence;
}

}  // namespace

json::Value queued_status_to_value(const QueuedStatus& status) {
  return std::visit(
      [](const auto& state) -> json::Value {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, QueuedStatus::Queued>) {
          return json::Value("Queued");
        } else if constexpr (std::is_same_v<State, QueuedStatus::Analyzing>) {
          json::Object object;
          object.insert_or_assign("Analyzing", json::Value(state.pct));
          return json::Value(std::move(object));
        } else {
          json::Object object;
          object.insert_or_assign("Failed", json::Value(state.message));
          return json::Value(std::move(object));
        }
      },
      status.state);
}

json::Value analysis_queue_to_value(const AnalysisQueue& queue) {
  json::Object entries;
  for (const auto& [hash, status] : queue.entries) {
    entries.insert_or_assign(hash, queued_status_to_value(status));
  }
  json::Object object;
  object.insert_or_assign("entries", json::Value(std::move(entries)));
  return json::Value(std::move(object));
}

QueuedStatus queued_status_from_row(const AnalysisQueueRow& row) {
  if (row.status == "analyzing") {
    // The table only ever holds what set_analysis_status wrote; a negative value is foreign.
    const std::int64_t pct = row.analyzing_pct.value_or(0);
    return QueuedStatus::analyzing(pct < 0 ? 0 : static_cast<std::uint64_t>(pct));
  }
  if (row.status == "failed") return QueuedStatus::failed(row.failed_message.value_or(""));
  return QueuedStatus::queued();
}

LockedAnalysisQueue lock_analysis_queue() {
  return LockedAnalysisQueue(std::unique_lock(queue_mutex()), queue_state());
}

std::optional<std::string> begin_next_analysis(AnalysisQueueState& state) {
  if (state.pending_hashes.empty()) {
    state.worker_running = false;
    state.current_hash.reset();
    return std::nullopt;
  }
  std::string hash = std::move(state.pending_hashes.front());
  state.pending_hashes.pop_front();
  state.cancelled_hashes.erase(hash);
  state.current_hash = hash;
  return hash;
}

void end_current_analysis(AnalysisQueueState& state) {
  state.current_hash.reset();
}

void drop_usdx_hashes(std::vector<std::string>& hashes) {
  const SongPresence presence = look_up_songs(hashes);
  if (presence.bundled.empty()) return;
  std::erase_if(hashes, [&](const std::string& hash) { return presence.bundled.contains(hash); });
}

std::size_t enqueue_hashes(std::vector<std::string> hashes, bool check_persisted) {
  const SongPresence presence = look_up_songs(hashes);
  std::erase_if(hashes, [&](const std::string& hash) { return presence.bundled.contains(hash); });
  std::optional<AnalysisQueue> persisted;
  if (check_persisted) persisted = load_analysis_queue();

  std::size_t added = 0;
  bool start_worker = false;
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    std::unordered_set<std::string> pending(queue->pending_hashes.begin(),
                                            queue->pending_hashes.end());
    std::vector<AnalysisQueueRow> rows;
    for (std::string& hash : hashes) {
      if (persisted && persisted->entries.contains(hash)) continue;
      // The song being analysed is not queued twice, unless its running analysis was cancelled
      // to be redone: then it follows once the cancelled attempt has ended.
      if (queue->current_hash == hash && !queue->cancelled_hashes.contains(hash)) continue;
      if (!pending.insert(hash).second) continue;
      queue->pending_hashes.push_back(hash);
      // A hash without a song gets no row: its job only finds it missing, and a row would stay
      // behind for a song nobody can see.
      if (!presence.absent.contains(hash)) rows.push_back(queued_row(std::move(hash)));
      ++added;
    }
    // Written before the lock is released, so that the worker's own status writes for these
    // hashes can only come after the queued row, never before it.
    if (!rows.empty()) {
      try {
        save_queue_entries(rows);
      } catch (const CoreError&) {
      }
    }
    if (!queue->pending_hashes.empty() && !queue->worker_running) {
      queue->worker_running = true;
      start_worker = true;
    }
  }
  if (start_worker) launch_worker();
  return added;
}

std::size_t enqueue_song(std::string_view file_hash) {
  return enqueue_hashes({std::string(file_hash)}, false);
}

void set_analysis_status(std::string_view file_hash, const QueuedStatus& status) {
  try {
    std::visit(
        [&](const auto& state) {
          using State = std::decay_t<decltype(state)>;
          if constexpr (std::is_same_v<State, QueuedStatus::Queued>) {
            upsert_queue_entry(file_hash, "queued", std::nullopt, std::nullopt);
          } else if constexpr (std::is_same_v<State, QueuedStatus::Analyzing>) {
            const std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
            upsert_queue_entry(file_hash, "analyzing",
                               static_cast<std::int64_t>(std::min(state.pct, limit)), std::nullopt);
          } else {
            upsert_queue_entry(file_hash, "failed", std::nullopt, state.message);
          }
        },
        status.state);
  } catch (const CoreError&) {
  }
}

AnalysisQueue load_analysis_queue() {
  AnalysisQueue queue;
  try {
    for (const AnalysisQueueRow& row : load_analysis_queue_rows()) {
      queue.entries.insert_or_assign(row.file_hash, queued_status_from_row(row));
    }
  } catch (const CoreError&) {
    return {};
  }
  return queue;
}

bool consume_cancellation(AnalysisQueueState& state, std::string_view queued_hash,
                          std::string_view effective_hash) {
  const bool queued_was_cancelled = state.cancelled_hashes.erase(std::string(queued_hash)) > 0;
  const bool effective_was_cancelled =
      state.cancelled_hashes.erase(std::string(effective_hash)) > 0;
  if (!queued_was_cancelled && !effective_was_cancelled) return false;
  drop_cancelled_rows(state, queued_hash, effective_hash);
  return true;
}

void finish_cancellation(std::string_view queued_hash, std::string_view effective_hash) {
  // A song queued again after the cancellation (a reset of the song being analysed) keeps its
  // flags for the analysis that redoes it.
  bool queued_pending = false;
  bool effective_pending = false;
  {
    const LockedAnalysisQueue queue = lock_analysis_queue();
    queued_pending = is_pending(*queue, queued_hash);
    effective_pending = is_pending(*queue, effective_hash);
  }
  if (!queued_pending) force_transcribe_hashes().remove(queued_hash);
  if (!effective_pending) force_transcribe_hashes().remove(effective_hash);
  if (!queued_pending) skip_transcription_hashes().remove(queued_hash);
  if (!effective_pending) skip_transcription_hashes().remove(effective_hash);
  log_info("[analyzer] Analysis cancelled for " + std::string(effective_hash));
}

bool take_cancellation(std::string_view queued_hash, std::string_view effective_hash) {
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    if (!consume_cancellation(*queue, queued_hash, effective_hash)) return false;
  }
  finish_cancellation(queued_hash, effective_hash);
  return true;
}

void insert_force_transcribe_hash(std::string_view file_hash) {
  force_transcribe_hashes().insert(file_hash);
}

bool remove_force_transcribe_hash(std::string_view file_hash) {
  return force_transcribe_hashes().remove(file_hash);
}

void mark_skip_transcription(std::string_view file_hash) {
  skip_transcription_hashes().insert(file_hash);
}

bool remove_skip_transcription_hash(std::string_view file_hash) {
  return skip_transcription_hashes().remove(file_hash);
}

void set_analysis_worker_launcher(AnalysisWorkerLauncher launcher) {
  g_worker_launcher.store(launcher);
}

}  // namespace quill::core
