#pragma once

#include <optional>

#include "playback/arguments.hpp"
#include "playback/event_sink.hpp"
#include "playback_state/playback_state.hpp"

namespace quill::core {

// Remote requests to the playing window. Neither acts itself: each becomes an event that the
// open player carries out. Any thread.

// The control as the player may receive it, checked against what the player last published:
// a seek limited to the song's duration; a guide volume only while a guide is loaded, finite
// and clamped to 0…1; the microphone controls only for a single singer, a selection only of a
// listed device; a theme only a listed one; a flavour only a listed one while the theme takes
// flavours. None when the control is not on offer. Comparisons are exact.
std::optional<PlaybackControl> check_playback_control(const PlaybackControl& control,
                                                      const PlaybackOptions& options,
                                                      const PlaybackProgress& progress);

// Checks the control against copies of the stored options and progress and emits
// "playback-control-requested" with the checked control. False when the check refuses it (the
// command answers "playback control is not available"); nothing is emitted then. Throws the
// CoreError of a broken options or progress lock.
bool request_playback_control(PlaybackState& state, const PlaybackControl& control,
                              EventSink& events);

// Emits "playback-command-requested" with {"command": ...}, whatever is playing.
void request_playback_command(const PlaybackCommandArgs& args, EventSink& events);

}  // namespace quill::core
