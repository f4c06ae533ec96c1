/*
 * Keeps the latest published values in their own locked slots and hands out copies. Each load and
 * set goes through the two helpers below, which turn a broken lock into a CoreError. For status,
 * progress and options a set stores first and emits afterwards; the microphone list is stored
 * without an event.
 */
#include "playback_state/published_values.hpp"

#include <optional>
#include <utility>

#include "core_error/core_error.hpp"
#include "playback_state/emit.hpp"

namespace quill::core {

namespace {

template <class T>
T load(Guarded<T>& slot, const char* poisoned) {
  // The lock is held only while copying, so the caller can read the result without it. An empty
  // optional means a broken lock, not an unset value.
  std::optional<T> value = slot.copy();
  if (!value) throw CoreError::poisoned(poisoned);
  return std::move(*value);
}

// Stores the value; nothing when the lock is broken.
template <class T>
void store(Guarded<T>& slot, const T& value, const char* poisoned) {
  if (!slot.with([&](T& stored) { stored = value; })) throw CoreError::poisoned(poisoned);
}

constexpr const char* kStatusPoisoned = "playback status lock poisoned";
constexpr const char* kProgressPoisoned = "playback progress lock poisoned";
constexpr const char* kOptionsPoisoned = "playback options lock poisoned";
constexpr const char* kMicrophonesPoisoned = "remote microphones lock poisoned";

}  // namespace

PlaybackStatus load_playback_status(PlaybackState& state) {
  return load(state.status, kStatusPoisoned);
}

void set_playback_status(PlaybackState& state, const PlaybackStatus& status, EventSink& events) {
  // The store must come first: it throws on a broken lock, which skips the event. The payload is
  // encoded from the argument, not read back, so a concurrent set cannot alter it and no lock is
  // held while emitting.
  store(state.status, status, kStatusPoisoned);
  emit_event(events, "playback-status-changed",
             [&](json::Encoder& e) { encode_playback_status(e, status); });
}

PlaybackProgress load_playback_progress(PlaybackState& state) {
  return load(state.progress, kProgressPoisoned);
}

void set_playback_progress(PlaybackState& state, const PlaybackProgress& progress,
                           EventSink& events) {
  store(state.progress, progress, kProgressPoisoned);
  emit_event(events, "playback-progress-changed",
             [&](json::Encoder& e) { encode_playback_progress(e, progress); });
}

PlaybackOptions load_playback_options(PlaybackState& state) {
  return load(state.options, kOptionsPoisoned);
}

void set_playback_options(PlaybackState& state, const PlaybackOptions& options, EventSink& events) {
  store(state.options, options, kOptionsPoisoned);
  emit_event(events, "playback-options-changed",
             [&](json::Encoder& e) { encode_playback_options(e, options); });
}

std::vector<RemoteMicrophone> load_remote_microphones(PlaybackState& state) {
  return load(state.remote_microphones, kMicrophonesPoisoned);
}

std::vector<RemoteMicrophone> set_remote_microphones(PlaybackState& state,
                                                     const SetRemoteMicrophonesArgs& args) {
  // Separate from the microphones inside PlaybackOptions, which are the ones a microphone
  // selection is checked against.
  store(state.remote_microphones, args.microphones, kMicrophonesPoisoned);
  return args.microphones;
}

}  // namespace quill::core
