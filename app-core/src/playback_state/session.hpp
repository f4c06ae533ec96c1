#pragma once

#include <optional>
#include <span>

#include "playback/arguments.hpp"
#include "playback/event_sink.hpp"
#include "playback_state/playback_state.hpp"

namespace quill::core {

// The session slot: the last session saved, which the separate playback window plays. Desktop
// windows only. Any thread.

// Checks a multiplayer lineup: none, or two to four players, each with an id and a microphone
// of its own and, when it is not a guest, a profile of its own (exact, case-sensitive
// comparisons, players in list order, first failure wins). Throws CoreError "multiplayer
// playback requires two to four players", "multiplayer player IDs must be unique", "each
// multiplayer player needs a unique microphone", "saved profiles cannot be reused in
// multiplayer".
void check_multiplayer_lineup(std::span<const PlaybackPlayer> players);

// Checks the lineup, stores the session and emits "playback-session-changed" with it; answers
// it as given. Errors (status 500): the lineup's, "playback session lock poisoned".
PlaybackSession save_playback_session(PlaybackState& state, const SavePlaybackSessionArgs& args,
                                      EventSink& events);

// The session last saved, none before the first save. Throws CoreError "playback session lock
// poisoned" (status 500).
std::optional<PlaybackSession> load_playback_session(PlaybackState& state);

}  // namespace quill::core
