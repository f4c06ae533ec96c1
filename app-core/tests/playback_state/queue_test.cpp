/*
 * Checks the operations on the playback queue held in PlaybackState. A successful change answers
 * with the new queue and sends all of it in one event, while a refusal throws a CoreError and
 * sends nothing. Songs are looked up in the library, which the fixture fills before each test.
 * Entry ids come from next_queue_id, a counter outside the queue's lock that clearing the queue
 * does not reset.
 */
#include "playback_state/queue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "library_db/library_fixture.hpp"
#include "library_db/records/song_records.hpp"
#include "support/recording_events.hpp"

namespace quill::core {
namespace {

using Event = test::RecordingEvents::Event;

class PlaybackQueue : public test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    std::vector<Song> songs;
    for (int n = 1; n <= 3; ++n) {
      songs.push_back(test::make_song(n));
      // Songs 1 and 2 can be queued. Song 3 is found in the library but refused, which is a
      // different error from an unknown hash.
      songs.back().is_analyzed = n != 3;  // song 3 is not analysed yet
    }
    insert_songs_batch(songs);
  }

  static std::string hash(int n) { return test::make_song(n).file_hash; }

  // Queues song n at tempo 1.0 and gives the queue as it stands after the add. The error cases
  // rely on the CoreError passing through.
  std::vector<PlaybackQueueEntry> add(int n, bool front = false) {
    return add_playback_queue_entry(state_, {hash(n), 1.0, 0, front}, events_);
  }
  // The ids of a queue, front first.
  static std::vector<std::string> ids(const std::vector<PlaybackQueueEntry>& queue) {
    std::vector<std::string> out;
    for (const auto& entry : queue) out.push_back(entry.id);
    return out;
  }
  static std::string text(const std::vector<PlaybackQueueEntry>& queue) {
    return json::to_text(
        json::encode_value([&](json::Encoder& e) { encode_playback_queue(e, queue); }));
  }
  // The fallback text matches none of the expected messages, so a call that wrongly succeeds fails
  // the comparison.
  std::string error_of(auto&& call) {
    try {
      call();
    } catch (const CoreError& error) {
      return error.what();
    }
    return "(no error)";
  }

  PlaybackState state_;
  test::RecordingEvents events_;
};

TEST_F(PlaybackQueue, IdsCountOnAndEveryChangeIsAnnounced) {
  EXPECT_EQ(ids(add(1)), (std::vector<std::string>{"0"}));
  // The front flag decides the place and not the id: the second add still gets "1" but stands
  // before "0".
  const auto queue = add(2, true);
  EXPECT_EQ(ids(queue), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(queue[0].song, *get_song_by_hash(hash(2)));
  EXPECT_EQ(queue[0].tempo, 1.0);

  // Refused adds announce nothing and use no id.
  EXPECT_EQ(error_of([&] {
              add_playback_queue_entry(state_, {"nope", 1.0, 0}, events_);
            }),
            "song not found");
  EXPECT_EQ(error_of([&] { add(3); }), "song must be analyzed before it can be queued");
  // The id is "2" although two adds were refused in between. Song 1 is now queued twice, so an
  // entry is known by its id and not by its song.
  EXPECT_EQ(ids(add_playback_queue_entry(state_, {hash(1), 0.7, -12, false}, events_)),
            (std::vector<std::string>{"1", "0", "2"}));

  EXPECT_TRUE(clear_playback_queue(state_, events_).empty());
  const auto last = add(1);
  EXPECT_EQ(ids(last), (std::vector<std::string>{"3"}));  // the count goes on
  EXPECT_EQ(load_playback_queue(state_), last);

  const auto events = events_.events();
  // Three accepted adds, the clear and the last add make five. Index 1 is the add to the front,
  // index 3 the clear.
  ASSERT_EQ(events.size(), 5u);
  for (const auto& event : events) EXPECT_EQ(event.name, "playback-queue-changed");
  EXPECT_EQ(events[1].payload, text(queue));
  EXPECT_EQ(events[3].payload, "[]");
}

TEST_F(PlaybackQueue, Moves) {
  struct Case {
    std::string id;
    // The index the entry has after the move. With 0, 1, 2 queued, moving "0" to 2 gives 1, 2, 0
    // and moving "2" to 0 gives 2, 0, 1. The last valid index is the size less one, so 3 is
    // refused for three entries.
    std::uint64_t target;
    std::vector<std::string> order;  // empty: refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"0", 2, {"1", "2", "0"}, ""},         {"2", 0, {"2", "0", "1"}, ""},
      {"1", 1, {"0", "1", "2"}, ""},         {"0", 3, {}, "queue position out of range"},
      {"9", 0, {}, "queue entry not found"},
  };
  for (const auto& c : cases) {
    clear_playback_queue(state_, events_);
    // Clearing leaves the counter running, so without this reset the second case would queue "3",
    // "4" and "5" and find none of its ids.
    state_.next_queue_id = 0;
    add(1);
    add(2);
    add(1);
    // Taken after the clear and the adds, as those send events too.
    const std::size_t before = events_.events().size();
    if (c.order.empty()) {
      EXPECT_EQ(error_of([&] {
                  move_playback_queue_entry(state_, {c.id, c.target}, events_);
                }),
                c.error);
      EXPECT_EQ(events_.events().size(), before);
      EXPECT_EQ(ids(load_playback_queue(state_)), (std::vector<std::string>{"0", "1", "2"}));
    } else {
      // Moving "1" to the place it already has changes nothing but is announced like the others.
      EXPECT_EQ(ids(move_playback_queue_entry(state_, {c.id, c.target}, events_)), c.order);
      EXPECT_EQ(events_.events().size(), before + 1);
    }
  }
  // On an empty queue the entry is looked for before the position is checked.
  clear_playback_queue(state_, events_);
  EXPECT_EQ(error_of([&] {
              move_playback_queue_entry(state_, {"0", 5}, events_);
            }),
            "queue entry not found");
}

TEST_F(PlaybackQueue, RemovingAnUnknownIdStillAnnounces) {
  add(1);
  add(2);
  EXPECT_EQ(ids(remove_playback_queue_entry(state_, {"0"}, events_)),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(ids(remove_playback_queue_entry(state_, {"7"}, events_)),
            (std::vector<std::string>{"1"}));
  // Two adds and two removals. Removing "7" sends the unchanged queue, whereas moving an unknown
  // id is an error.
  EXPECT_EQ(events_.events().size(), 4u);
}

TEST_F(PlaybackQueue, ABrokenLockRefusesEveryOperationForGood) {
  add(1);
  EXPECT_THROW(state_.queue.with([](auto&) { throw std::runtime_error("failed under the lock"); }),
               std::runtime_error);
  const std::size_t before = events_.events().size();
  // std::function gives the lambdas one common type for the list. Entry "0" exists and 0 is a
  // valid place, so the broken lock is the only ground for refusing the move.
  for (auto call : std::vector<std::function<void()>>{
           [&] { load_playback_queue(state_); },
           [&] { add(1); },
           [&] {
             move_playback_queue_entry(state_, {"0", 0}, events_);
           },
           [&] { remove_playback_queue_entry(state_, {"0"}, events_); },
           [&] { clear_playback_queue(state_, events_); },
       }) {
    EXPECT_EQ(error_of(call), "playback queue lock poisoned");
  }
  EXPECT_EQ(events_.events().size(), before);
  // The first add used id 0 and the refused one took 1, leaving the counter at 2. Unlike this, an
  // unknown or unanalysed song is refused before an id is taken.
  EXPECT_EQ(state_.next_queue_id, 2u);  // the refused add took its id before the lock
}

TEST_F(PlaybackQueue, APlayRequestIsPassedOnAsReceived) {
  request_queue_playback(nullptr, events_);
  // The unknown key "x" must survive: the request is forwarded without being fitted to a known
  // shape.
  request_queue_playback(json::parse(R"({"players":[],"x":1})"), events_);
  EXPECT_EQ(events_.events(),
            (std::vector<Event>{{"playback-queue-play-requested", "null"},
                                {"playback-queue-play-requested", R"({"players":[],"x":1})"}}));
}

}  // namespace
}  // namespace quill::core
