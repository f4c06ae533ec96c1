#pragma once

#include <vector>

#include "playback/arguments.hpp"
#include "playback/event_sink.hpp"
#include "playback_state/playback_state.hpp"

namespace quill::core {

// What the playing window publishes for the remotes (status, progress, options) and the
// microphones the desktop offers them. A set replaces the whole value and is announced even
// when nothing changed. After an operation failed while holding one of these locks, every load
// and set of that value fails with CoreError "playback status lock poisoned" (progress, options,
// "remote microphones lock poisoned"): nothing is stored or announced, so no page is told of a
// value that was never kept. Any thread.

PlaybackStatus load_playback_status(PlaybackState& state);
// Stores and emits "playback-status-changed" with the stored status.
void set_playback_status(PlaybackState& state, const PlaybackStatus& status, EventSink& events);

PlaybackProgress load_playback_progress(PlaybackState& state);
// Stores and emits "playback-progress-changed".
void set_playback_progress(PlaybackState& state, const PlaybackProgress& progress,
                           EventSink& events);

PlaybackOptions load_playback_options(PlaybackState& state);
// Stores and emits "playback-options-changed".
void set_playback_options(PlaybackState& state, const PlaybackOptions& options, EventSink& events);

std::vector<RemoteMicrophone> load_remote_microphones(PlaybackState& state);
// Stores the list and answers it; nothing is emitted.
std::vector<RemoteMicrophone> set_remote_microphones(PlaybackState& state,
                                                     const SetRemoteMicrophonesArgs& args);

}  // namespace quill::core
