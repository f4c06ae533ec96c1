/*
 * Checks the load and set functions around PlaybackState. A set stores the value for later loads;
 * status, progress and options are also announced as events, while the remote microphones are only
 * stored. The values have separate locks: an exception thrown under one of them makes later loads
 * and sets of that value fail with a CoreError, and the others go on working.
 */
#include "playback_state/published_values.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "support/recording_events.hpp"

namespace quill::core {
namespace {

using Event = test::RecordingEvents::Event;

// Goes through a JSON value, which puts the keys in alphabetical order, as the literal in the
// first test shows.
std::string options_text(const PlaybackOptions& options) {
  return json::to_text(
      json::encode_value([&](json::Encoder& e) { encode_playback_options(e, options); }));
}

TEST(PublishedValues, StartIdleAndEverySetIsAnnounced) {
  PlaybackState state;
  test::RecordingEvents events;
  EXPECT_EQ(load_playback_status(state), PlaybackStatus{});
  EXPECT_EQ(load_playback_progress(state), PlaybackProgress{});
  EXPECT_EQ(
      options_text(load_playback_options(state)),
      R"({"flavorAvailable":false,"flavorKey":"","flavors":[],"guideAvailable":false,)"
      R"("guideVolume":0.0,"micEnabled":false,"micMonitorEnabled":false,"microphones":[],)"
      R"("multiplayer":false,"selectedMicId":null,"songTitle":null,"themeKey":"","themes":[]})");
  EXPECT_TRUE(load_remote_microphones(state).empty());

  const PlaybackStatus playing{.active = true, .has_next = true};
  set_playback_status(state, playing, events);
  set_playback_status(state, playing, events);  // unchanged, announced all the same
  PlaybackProgress progress;
  progress.active = true;
  progress.position_ms = 1200;
  progress.next_line_ms = 4000;
  set_playback_progress(state, progress, events);
  PlaybackOptions options;
  options.guide_volume = 0.8f;
  options.themes = {{"source", "Source video"}};
  set_playback_options(state, options, events);

  EXPECT_EQ(load_playback_status(state), playing);
  EXPECT_EQ(load_playback_progress(state), progress);
  EXPECT_EQ(load_playback_options(state), options);
  const std::string status_text =
      R"({"active":true,"finished":false,"hasNext":true,"paused":false,"sessionPlayback":false})";
  const auto received = events.events();
  // Two status sets, one progress set and one options set make four. ASSERT ends the test on
  // another count, so the indexing below stays in range.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0], (Event{"playback-status-changed", status_text}));
  EXPECT_EQ(received[1], received[0]);
  EXPECT_EQ(received[2].name, "playback-progress-changed");
  // The expected text comes from the same encoder, so this shows that the event carries the
  // options just set; the layout itself is pinned by the literal above.
  EXPECT_EQ(received[3], (Event{"playback-options-changed", options_text(options)}));

  // The microphones are stored and answered, not announced.
  EXPECT_TRUE(set_remote_microphones(state, {}).empty());
  const std::vector<RemoteMicrophone> mics = {{"d1", "USB"}, {"d2", "Built-in"}};
  // The set answers with the list it has stored, which the load must then repeat.
  EXPECT_EQ(set_remote_microphones(state, {mics}), mics);
  EXPECT_EQ(load_remote_microphones(state), mics);
  EXPECT_EQ(events.events().size(), 4u);
}

TEST(PublishedValues, ABrokenLockRefusesEveryLoadAndSetAndAnnouncesNothing) {
  PlaybackState state;
  test::RecordingEvents events;
  set_playback_status(state, {.active = true}, events);
  set_remote_microphones(state, {{{"d1", "USB"}}});
  // An exception that leaves with() reaches the caller unchanged and marks the value's lock as
  // poisoned. The lambda does not touch the value, so the throw alone is what breaks it.
  EXPECT_THROW(state.status.with([](auto&) { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_THROW(state.remote_microphones.with([](auto&) { throw std::runtime_error("x"); }),
               std::runtime_error);

  // Turns the outcome of a call into text to compare. Only CoreError is caught; another exception
  // type would escape and fail the test.
  const auto error_of = [](auto&& call) {
    try {
      call();
    } catch (const CoreError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(error_of([&] { load_playback_status(state); }), "playback status lock poisoned");
  EXPECT_EQ(error_of([&] { set_playback_status(state, {.paused = true}, events); }),
            "playback status lock poisoned");
  EXPECT_EQ(error_of([&] {
              set_remote_microphones(state, {{{"d2", "Mic"}}});
            }),
            "remote microphones lock poisoned");
  EXPECT_EQ(error_of([&] { load_remote_microphones(state); }), "remote microphones lock poisoned");
  // The one event is from the status set before the break; the microphones never add any.
  EXPECT_EQ(events.events().size(), 1u) << "nothing announced after the break";
  // The other values keep working.
  set_playback_progress(state, {.position_ms = 5}, events);
  EXPECT_EQ(load_playback_progress(state).position_ms, 5u);
}

}  // namespace
}  // namespace quill::core
