/*
 * Checks what stands between a request to control playback and the event that carries it on. The
 * table gives check_playback_control a control, the options on offer and the progress, and expects
 * the control back, possibly with a clamped value, or nullopt for a refusal. The second test uses
 * request_playback_control, which takes options and progress from a PlaybackState, so the outcome
 * there depends on what has been published before.
 */
#include "playback_state/control.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core_error/core_error.hpp"
#include "playback_state/published_values.hpp"
#include "support/recording_events.hpp"

namespace quill::core {
namespace {

namespace pc = playback_control;
using Event = test::RecordingEvents::Event;

// Baseline with a guide, two microphones, two themes and two flavours, and multiplayer left off.
// Three of the variants below change a single field of it, so a refusal can be traced to that
// field.
PlaybackOptions single_singer() {
  PlaybackOptions o;
  o.guide_available = true;
  o.microphones = {{"d1", "USB"}, {"d2", "Built-in"}};
  o.themes = {{"shader:plasma", "Plasma"}, {"pixabay", "Pixabay video"}};
  o.theme_key = "pixabay";
  o.flavors = {{"nature", "Nature"}, {"space", "Space"}};
  o.flavor_key = "nature";
  o.flavor_available = true;
  return o;
}

TEST(PlaybackControlCheck, WhatIsOnOfferAndHowItIsPassedOn) {
  const float inf = std::numeric_limits<float>::infinity();
  PlaybackOptions multiplayer = single_singer();
  multiplayer.multiplayer = true;
  PlaybackOptions no_guide = single_singer();
  no_guide.guide_available = false;
  PlaybackOptions no_flavor = single_singer();
  no_flavor.flavor_available = false;
  PlaybackOptions empty;
  empty.guide_available = true;
  // Sets the limit for seeking: 600'000 ms is cut to 180'000, while 1'000 lies inside the song and
  // passes unchanged.
  const PlaybackProgress three_minutes{.duration_ms = 180'000};

  struct Case {
    std::string name;
    PlaybackControl control;
    PlaybackOptions options;
    // nullopt stands for a refusal. Otherwise this is the control that must come out, which need
    // not equal the one sent in: a volume of 1.5 comes out as 1.0, but an infinite one is refused,
    // not clamped.
    std::optional<PlaybackControl> passed;
  };
  const std::vector<Case> cases = {
      {"seek past the end", pc::Seek{600'000}, single_singer(), pc::Seek{180'000}},
      {"seek inside", pc::Seek{1'000}, single_singer(), pc::Seek{1'000}},
      {"skip intro", pc::SkipIntro{}, empty, pc::SkipIntro{}},
      {"skip outro", pc::SkipOutro{}, multiplayer, pc::SkipOutro{}},
      {"volume above 1", pc::SetGuideVolume{1.5f}, single_singer(), pc::SetGuideVolume{1.0f}},
      {"volume below 0", pc::SetGuideVolume{-0.2f}, single_singer(), pc::SetGuideVolume{0.0f}},
      {"volume infinite", pc::SetGuideVolume{inf}, single_singer(), std::nullopt},
      {"volume without a guide", pc::SetGuideVolume{0.5f}, no_guide, std::nullopt},
      {"toggle mic", pc::ToggleMic{}, single_singer(), pc::ToggleMic{}},
      {"toggle mic in multiplayer", pc::ToggleMic{}, multiplayer, std::nullopt},
      {"select a listed mic", pc::SelectMic{"d2"}, single_singer(), pc::SelectMic{"d2"}},
      {"select an unlisted mic", pc::SelectMic{"D2"}, single_singer(), std::nullopt},
      {"select a mic in multiplayer", pc::SelectMic{"d1"}, multiplayer, std::nullopt},
      {"monitoring in multiplayer", pc::ToggleMonitoring{}, multiplayer, std::nullopt},
      {"theme in multiplayer", pc::SelectTheme{"shader:plasma"}, multiplayer,
       pc::SelectTheme{"shader:plasma"}},
      {"unlisted theme", pc::SelectTheme{"shader:waves"}, single_singer(), std::nullopt},
      {"theme from an empty list", pc::SelectTheme{""}, empty, std::nullopt},
      {"listed flavour", pc::SelectFlavor{"space"}, single_singer(), pc::SelectFlavor{"space"}},
      {"flavour while the theme takes none", pc::SelectFlavor{"space"}, no_flavor, std::nullopt},
      {"unlisted flavour", pc::SelectFlavor{"city"}, single_singer(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares the whole optional, so a control passed on with a wrong value fails just like a
    // wrong refusal.
    EXPECT_EQ(check_playback_control(c.control, c.options, three_minutes), c.passed) << c.name;
  }
}

TEST(PlaybackControlCheck, RequestsBecomeEvents) {
  PlaybackState state;
  test::RecordingEvents events;
  // Nothing published yet: an idle progress of length 0 and empty options.
  EXPECT_TRUE(request_playback_control(state, pc::Seek{5'000}, events));
  // With a length of 0 the position 5'000 is clamped to 0; the request still counts as accepted
  // and is sent.
  EXPECT_EQ(events.events().back(),
            (Event{"playback-control-requested", R"({"positionMs":0,"type":"seek"})"}));
  // Default options offer no guide, so the volume is refused: the call gives false and the count
  // stays at the one event of the seek.
  EXPECT_FALSE(request_playback_control(state, pc::SetGuideVolume{0.5f}, events));
  EXPECT_EQ(events.events().size(), 1u);

  // Publishing options sends an event of its own, so from here on the last event is checked and
  // not the count.
  set_playback_options(state, single_singer(), events);
  EXPECT_TRUE(request_playback_control(state, pc::SetGuideVolume{1.5f}, events));
  EXPECT_EQ(events.events().back(),
            (Event{"playback-control-requested", R"({"type":"set-guide-volume","volume":1.0})"}));

  // Commands go out whatever is playing.
  request_playback_command({PlaybackCommand::Next}, events);
  EXPECT_EQ(events.events().back(), (Event{"playback-command-requested", R"({"command":"next"})"}));
}

}  // namespace
}  // namespace quill::core
