/*
 * Checks the slot in PlaybackState that holds the current playback session. Saving first puts the
 * players through the lineup check; only a lineup that passes is stored, answered and announced,
 * and loading gives the stored session or nullopt. Once an exception has been thrown under the
 * slot's lock, both operations refuse to work.
 */
#include "playback_state/session.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "support/recording_events.hpp"

namespace quill::core {
namespace {

std::string lineup_error(const std::vector<PlaybackPlayer>& players) {
  try {
    check_multiplayer_lineup(players);
  } catch (const CoreError& error) {
    return error.what();
  }
  return "ok";
}

// Leaving out the profile makes a guest. The colour is the same for every player made here, so the
// accepted lineups also show that colours may repeat.
PlaybackPlayer player(std::string id, std::string mic, std::optional<std::string> profile = {}) {
  return {std::move(id), std::move(profile), std::move(mic), PlayerColor::Rose};
}

TEST(PlaybackSessionSlot, Lineups) {
  const std::string count = "multiplayer playback requires two to four players";
  const std::string ids = "multiplayer player IDs must be unique";
  const std::string mics = "each multiplayer player needs a unique microphone";
  const std::string profiles = "saved profiles cannot be reused in multiplayer";
  struct Case {
    std::vector<PlaybackPlayer> players;
    std::string outcome;
  };
  // No players at all is accepted, but as soon as there are some, there must be two to four.
  // Players are then checked one after the other: with x/m1, y/m1, x/m2 the repeated microphone of
  // the second player is met before the repeated id of the third. Ids and profiles are compared by
  // exact case, and a repeated profile is found even when the two players are not neighbours.
  const std::vector<Case> cases = {
      {{}, "ok"},
      {{player("a", "m1")}, count},
      {{player("a", "m1"), player("b", "m2"), player("c", "m3"), player("d", "m4"),
        player("e", "m5")},
       count},
      {{player("a", "m1"), player("b", "m2"), player("c", "m3"), player("d", "m4")}, "ok"},
      {{player("a", "m1"), player("b", "m2")}, "ok"},  // two guests
      {{player("a", "m1"), player("A", "m2")}, "ok"},  // ids differ in case only
      {{player("a", "m1", "Ann"), player("b", "m2", "ann")}, "ok"},
      {{player("", "m1"), player("b", "m2")}, ids},
      {{player("x", "m1"), player("y", "m1"), player("x", "m2")}, mics},  // the second fails first
      {{player("a", "m1"), player("b", "")}, mics},
      {{player("a", "m1", ""), player("b", "m2")}, profiles},
      {{player("a", "m1", "Ann"), player("b", "m2"), player("c", "m3", "Ann")}, profiles},
  };
  for (const auto& c : cases) EXPECT_EQ(lineup_error(c.players), c.outcome) << c.players.size();
}

TEST(PlaybackSessionSlot, SavedLoadedAndAnnounced) {
  PlaybackState state;
  test::RecordingEvents events;
  EXPECT_EQ(load_playback_session(state), std::nullopt);

  PlaybackSession session;
  session.song.file_hash = "0123456789abcdef0123456789abcdef";
  session.queue_playback = true;
  session.playback_id = "4";
  EXPECT_EQ(save_playback_session(state, {session}, events), session);
  EXPECT_EQ(load_playback_session(state), session);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].name, "playback-session-changed");
  EXPECT_EQ(events.events()[0].payload, json::to_text(json::encode_value([&](json::Encoder& e) {
              encode_playback_session(e, session);
            })));

  // A refused lineup changes nothing and announces nothing.
  PlaybackSession refused = session;
  // The rest equals the session already saved, so the lone player is the only reason for a
  // refusal.
  refused.players = {player("a", "m1")};
  EXPECT_THROW(save_playback_session(state, {refused}, events), CoreError);
  EXPECT_EQ(load_playback_session(state), session);
  EXPECT_EQ(events.events().size(), 1u);

  // Has to come last, as the slot cannot be used again after this.
  EXPECT_THROW(state.session.with([](auto&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  // std::function gives both lambdas the one type the list needs. The session saved here was
  // accepted above, so only the lock can refuse it.
  for (auto call :
       {std::function<void()>([&] { load_playback_session(state); }),
        std::function<void()>([&] { save_playback_session(state, {session}, events); })}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const CoreError& error) {
      EXPECT_STREQ(error.what(), "playback session lock poisoned");
    }
  }
}

}  // namespace
}  // namespace quill::core
