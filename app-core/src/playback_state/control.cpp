/*
 * Turns remote requests into events for the open player and changes no playback state itself. A
 * control request copies the published options and progress, runs the visitor below over them, and
 * emits the checked control, whose seek position or guide volume may differ from what was asked. A
 * command request skips these checks and is emitted directly.
 */
#include "playback_state/control.hpp"

#include <algorithm>
#include <cmath>

#include "core_error/core_error.hpp"
#include "playback_state/emit.hpp"
#include "playback_state/published_values.hpp"

namespace quill::core {

namespace pc = playback_control;

namespace {

// The comparison is exact, so an empty list refuses every selection; key_of picks the field that
// identifies an item.
template <class Item, class Key>
bool lists(const std::vector<Item>& items, Key key_of, const std::string& wanted) {
  return std::any_of(items.begin(), items.end(),
                     [&](const Item& item) { return key_of(item) == wanted; });
}

// Visitor with one overload per kind of control. std::visit needs the same result type from each,
// hence the optional even where nothing is refused. It only refers to the snapshots, so it must
// not outlive them.
struct Check {
  const PlaybackOptions& options;
  const PlaybackProgress& progress;

  std::optional<PlaybackControl> operator()(pc::Seek seek) const {
    // Only the upper end is limited: with a duration of 180000, a seek to 200000 becomes 180000
    // and one to 5000 stays.
    seek.position_ms = std::min(seek.position_ms, progress.duration_ms);
    return seek;
  }
  std::optional<PlaybackControl> operator()(const pc::SkipIntro& c) const { return c; }
  std::optional<PlaybackControl> operator()(const pc::SkipOutro& c) const { return c; }
  std::optional<PlaybackControl> operator()(pc::SetGuideVolume c) const {
    // Must come before the clamp, which cannot bring NaN into range. Infinity is refused here too,
    // not turned into 1; a finite 1.5 becomes 1.
    if (!std::isfinite(c.volume) || !options.guide_available) return std::nullopt;
    c.volume = std::clamp(c.volume, 0.0f, 1.0f);
    return c;
  }
  std::optional<PlaybackControl> operator()(const pc::ToggleMic& c) const {
    if (options.multiplayer) return std::nullopt;
    return c;
  }
  std::optional<PlaybackControl> operator()(const pc::SelectMic& c) const {
    if (options.multiplayer ||
        !lists(
            options.microphones, [](const RemoteMicrophone& m) { return m.device_id; },
            c.device_id)) {
      return std::nullopt;
    }
    return c;
  }
  std::optional<PlaybackControl> operator()(const pc::ToggleMonitoring& c) const {
    if (options.multiplayer) return std::nullopt;
    return c;
  }
  std::optional<PlaybackControl> operator()(const pc::SelectTheme& c) const {
    if (!lists(
            options.themes, [](const RemoteOption& o) { return o.key; }, c.key)) {
      return std::nullopt;
    }
    return c;
  }
  std::optional<PlaybackControl> operator()(const pc::SelectFlavor& c) const {
    if (!options.flavor_available ||
        !lists(
            options.flavors, [](const RemoteOption& o) { return o.key; }, c.key)) {
      return std::nullopt;
    }
    return c;
  }
};

}  // namespace

std::optional<PlaybackControl> check_playback_control(const PlaybackControl& control,
                                                      const PlaybackOptions& options,
                                                      const PlaybackProgress& progress) {
  return std::visit(Check{options, progress}, control);
}

bool request_playback_control(PlaybackState& state, const PlaybackControl& control,
                              EventSink& events) {
  // Two snapshots, one lock at a time: they may be from slightly different moments.
  const PlaybackOptions options = load_playback_options(state);
  const PlaybackProgress progress = load_playback_progress(state);
  const std::optional<PlaybackControl> checked = check_playback_control(control, options, progress);
  // Returning before the emit keeps a refused control from reaching the player.
  if (!checked) return false;
  emit_event(events, "playback-control-requested",
             [&](json::Encoder& e) { encode_playback_control(e, *checked); });
  // True means the check passed; emit_event reports nothing back.
  return true;
}

void request_playback_command(const PlaybackCommandArgs& args, EventSink& events) {
  emit_event(events, "playback-command-requested", [&](json::Encoder& e) {
    encode_playback_command_request(e, PlaybackCommandRequest{args.command});
  });
}

}  // namespace quill::core
