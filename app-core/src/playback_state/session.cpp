/*
 * Checks and keeps the one saved session. Saving validates the lineup before it touches the slot,
 * then stores and announces the session, so a refused lineup leaves the previous session in place
 * and emits nothing.
 */
#include "playback_state/session.hpp"

#include "core_error/core_error.hpp"
#include "playback_state/emit.hpp"

namespace quill::core {

void check_multiplayer_lineup(std::span<const PlaybackPlayer> players) {
  // An empty list is accepted as a session without a multiplayer lineup; a single player is
  // refused below.
  if (players.empty()) return;
  if (players.size() < 2 || players.size() > 4) {
    throw CoreError::message("multiplayer playback requires two to four players");
  }
  for (std::size_t i = 0; i < players.size(); ++i) {
    const PlaybackPlayer& player = players[i];
    // Comparing each player only with those before it covers every pair once: with ids a, b, a,
    // the third player fails against the first. For the first player this span is empty, so only
    // its empty fields can fail.
    const auto earlier = players.first(i);
    const auto any_earlier = [&](auto&& same) {
      for (const PlaybackPlayer& other : earlier) {
        if (same(other)) return true;
      }
      return false;
    };
    if (player.id.empty() ||
        any_earlier([&](const PlaybackPlayer& other) { return other.id == player.id; })) {
      throw CoreError::message("multiplayer player IDs must be unique");
    }
    if (player.microphone_id.empty() || any_earlier([&](const PlaybackPlayer& other) {
          return other.microphone_id == player.microphone_id;
        })) {
      throw CoreError::message("each multiplayer player needs a unique microphone");
    }
    // Guests carry no profile and are never compared.
    if (player.profile && (player.profile->empty() || any_earlier([&](const PlaybackPlayer& other) {
                             // Compares optionals, so an earlier guest's missing profile never
                             // equals this one.
                             return other.profile == player.profile;
                           }))) {
      throw CoreError::message("saved profiles cannot be reused in multiplayer");
    }
  }
}

PlaybackSession save_playback_session(PlaybackState& state, const SavePlaybackSessionArgs& args,
                                      EventSink& events) {
  check_multiplayer_lineup(args.session.players);
  const auto stored =
      state.session.with([&](std::optional<PlaybackSession>& slot) { slot = args.session; });
  if (!stored) throw CoreError::poisoned("playback session lock poisoned");
  emit_event(events, "playback-session-changed",
             [&](json::Encoder& e) { encode_playback_session(e, args.session); });
  return args.session;
}

std::optional<PlaybackSession> load_playback_session(PlaybackState& state) {
  // Two optionals are nested: the outer is empty when the lock is broken, the inner when nothing
  // has been saved yet.
  auto session = state.session.copy();
  if (!session) throw CoreError::poisoned("playback session lock poisoned");
  return std::move(*session);
}

}  // namespace quill::core
