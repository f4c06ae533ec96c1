#include "analyzer/analysis_pause.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "analyzer/analysis_queue.hpp"
#include "log/log.hpp"

namespace quill::core {

AnalysisPause pause_analysis() {
  // The song being analysed is cancelled once the slot is reserved: the job then lets the slot
  // go, and the worker, going on with the queue, cannot take it back ahead of the pause.
  AnalyzerSlotLock slot = reserve_analyzer_server_slot([] {
    bool interrupt = false;
    {
      LockedAnalysisQueue queue = lock_analysis_queue();
      if (queue->current_hash) {
        const std::string hash = *queue->current_hash;
        // The job consumes the cancellation; the song waits at the front for the new toolchain.
        queue->cancelled_hashes.insert(hash);
        auto& pending = queue->pending_hashes;
        if (std::find(pending.begin(), pending.end(), hash) == pending.end()) {
          pending.push_front(hash);
          set_analysis_status(hash, QueuedStatus::queued());
        }
        interrupt = true;
      }
    }
    if (interrupt) interrupt_analyzer_request();
  });
  if (slot.has_server()) log_info("[analyzer] Stopping the analyzer while the toolchain changes");
  slot.clear();
  return AnalysisPause(std::move(slot));
}

}  // namespace quill::core
