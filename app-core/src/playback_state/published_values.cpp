#include "playback_state/published_values.hpp"

#include "playback_state/emit.hpp"

namespace quill::core {

namespace {

template <class T>
T load(Guarded<T>& slot) {
  return slot.copy().value_or(T{});
}

// Stores the value and gives what is now stored: the value, or the default when the lock is
// broken and nothing could be stored.
template <class T>
T store(Guarded<T>& slot, const T& value) {
  return slot.with([&](T& stored) { stored = value; }) ? value : T{};
}

}  // namespace

PlaybackStatus load_playback_status(PlaybackState& state) {
  return load(state.status);
}

void set_playback_status(PlaybackState& state, const PlaybackStatus& status, EventSink& events) {
  const PlaybackStatus stored = store(state.status, status);
  emit_event(events, "playback-status-changed",
             [&](json::Encoder& e) { encode_playback_status(e, stored); });
}

PlaybackProgress load_playback_progress(PlaybackState& state) {
  return load(state.progress);
}

void set_playback_progress(PlaybackState& state, const PlaybackProgress& progress,
                           EventSink& events) {
  const PlaybackProgress stored = store(state.progress, progress);
  emit_event(events, "playback-progress-changed",
             [&](json::Encoder& e) { encode_playback_progress(e, stored); });
}

PlaybackOptions load_playback_options(PlaybackState& state) {
  return load(state.options);
}

void set_playback_options(PlaybackState& state, const PlaybackOptions& options, EventSink& events) {
  const PlaybackOptions stored = store(state.options, options);
  emit_event(events, "playback-options-changed",
             [&](json::Encoder& e) { encode_playback_options(e, stored); });
}

std::vector<RemoteMicrophone> load_remote_microphones(PlaybackState& state) {
  return load(state.remote_microphones);
}

std::vector<RemoteMicrophone> set_remote_microphones(PlaybackState& state,
                                                     const SetRemoteMicrophonesArgs& args) {
  return store(state.remote_microphones, args.microphones);
}

}  // namespace quill::core
