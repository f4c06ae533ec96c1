#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "common/guarded.hpp"
#include "playback/records.hpp"

namespace quill::core {

// The shared playback state of one process: empty at start, kept in memory only. The command
// facade holds one; every member has its own lock, and no operation holds two of them.
struct PlaybackState {
  // The songs waiting to be sung; the front entry plays next.
  Guarded<std::deque<PlaybackQueueEntry>> queue;
  // The next queue entry's id; ids are never reused while the process runs.
  std::atomic<std::uint64_t> next_queue_id{0};
  // The last session saved; none until the first save.
  Guarded<std::optional<PlaybackSession>> session;
  Guarded<PlaybackStatus> status;
  Guarded<PlaybackProgress> progress;
  Guarded<PlaybackOptions> options;
  Guarded<std::vector<RemoteMicrophone>> remote_microphones;
};

}  // namespace quill::core
