#pragma once

#include "analyzer_client/analyzer_server.hpp"

namespace quill::core {

// Keeps the analysis away from the toolchain while the first-run setup replaces it: no analyzer
// process runs and no analysis starts for as long as the pause lives. Queued songs stay queued;
// the worker waits for the analyzer slot and carries on when the pause ends.
class AnalysisPause {
 public:
  AnalysisPause(AnalysisPause&&) noexcept = default;
  AnalysisPause& operator=(AnalysisPause&&) noexcept = default;
  ~AnalysisPause() = default;

 private:
  friend AnalysisPause pause_analysis();
  explicit AnalysisPause(AnalyzerSlotLock slot) : slot_(std::move(slot)) {}
  AnalyzerSlotLock slot_;
};

// Cancels the song being analysed and puts it back at the front of the queue, waits until its
// job has let go of the analyzer slot, stops the analyzer process and keeps the slot. Blocks
// until the running attempt has ended. Any thread; must not hold the queue lock or the slot.
AnalysisPause pause_analysis();

}  // namespace quill::core
