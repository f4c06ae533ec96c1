#pragma once

#include <vector>

#include "json/value.hpp"
#include "playback/arguments.hpp"
#include "playback/event_sink.hpp"
#include "playback_state/playback_state.hpp"

namespace quill::core {

// The playback queue's commands. Each answers the whole queue after the change, front first,
// and a change emits "playback-queue-changed" with that same list once the queue lock is
// released. A broken queue lock fails every one with CoreError "playback queue lock poisoned"
// (status 400 for add and move, 500 for the others). Any thread.

std::vector<PlaybackQueueEntry> load_playback_queue(PlaybackState& state);

// Queues a copy of the song as the library holds it now, at the tempo and key offset given
// (neither checked), at the back or, with addToFront, at the front. Its id is the next number of
// the process-wide count. Fails (status 400, nothing emitted, no id used) with "song not found"
// (also when the library cannot be read) and "song must be analyzed before it can be queued".
std::vector<PlaybackQueueEntry> add_playback_queue_entry(PlaybackState& state,
                                                         const AddQueueEntryArgs& args,
                                                         EventSink& events);

// Moves the first entry with that id to `targetIndex` of the queue without it. Fails (status 400,
// nothing emitted) with "queue entry not found", then "queue position out of range" when the
// index is not below the queue's length.
std::vector<PlaybackQueueEntry> move_playback_queue_entry(PlaybackState& state,
                                                          const MoveQueueEntryArgs& args,
                                                          EventSink& events);

// Drops every entry with that id; an id not in the queue still answers and emits.
std::vector<PlaybackQueueEntry> remove_playback_queue_entry(PlaybackState& state,
                                                            const RemoveQueueEntryArgs& args,
                                                            EventSink& events);

// Empties the queue; the id count goes on.
std::vector<PlaybackQueueEntry> clear_playback_queue(PlaybackState& state, EventSink& events);

// A remote's request to play the queue: emitted as "playback-queue-play-requested" with the
// payload exactly as received (null for a request without a body); the desktop checks it.
void request_queue_playback(const json::Value& payload, EventSink& events);

}  // namespace quill::core
