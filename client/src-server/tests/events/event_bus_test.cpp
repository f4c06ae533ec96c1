/*
 * Checks the event bus from the receiving side: the JSON envelope, delivery order, loss when a
 * receiver falls behind, and wake-up. Events go in through `emit` and come out through
 * `try_receive`, which answers with an event or one of the states empty, lagged or closed. A
 * receiver gets only what is emitted after its `subscribe`, so each test subscribes before the
 * events it expects.
 */
#include "events/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quill::server {
namespace {

std::string next_name(BusReceiver& r) {
  BusReceive got = r.try_receive();
  auto* event = std::get_if<std::shared_ptr<const BusEvent>>(&got);
  return event != nullptr ? (*event)->type : "<none>";
}

TEST(EventBus, EnvelopeIsCompactWithTypeFirst) {
  struct Case {
    BusEvent event;
    std::string text;
  };
  json::Object payload;
  // Inserted b before a, while the expected text has a first: payload keys come out sorted, not in
  // insertion order.
  payload.insert_or_assign("b", json::Array{1, nullptr});
  payload.insert_or_assign("a", "x");
  const std::vector<Case> cases = {
      {{"playback-queue-changed", payload},
       R"({"type":"playback-queue-changed","payload":{"a":"x","b":[1,null]}})"},
      {{"stems-ready", nullptr}, R"({"type":"stems-ready","payload":null})"},
      {{"a\"b\nc", 2.5}, R"({"type":"a\"b\nc","payload":2.5})"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_bus_event(out, c.event);
    EXPECT_EQ(out, c.text);
  }
}

TEST(EventBus, ReceiversSeeOnlyLaterEventsInOrder) {
  EventBus bus = EventBus::create();
  bus.emit("before", nullptr);  // nobody listens: dropped
  BusReceiver a = bus.subscribe();
  BusReceiver b = bus.subscribe();
  for (int i = 0; i < 3; ++i) bus.emit("e" + std::to_string(i), i);
  for (BusReceiver* r : {&a, &b}) {
    EXPECT_EQ(next_name(*r), "e0");
    EXPECT_EQ(next_name(*r), "e1");
    EXPECT_EQ(next_name(*r), "e2");
    EXPECT_TRUE(std::holds_alternative<BusEmpty>(r->try_receive()));
  }
}

TEST(EventBus, SlowReceiverIsToldWhatItMissedThenGetsTheLast256) {
  EventBus bus = EventBus::create();
  BusReceiver r = bus.subscribe();
  for (int i = 0; i < 300; ++i) bus.emit(std::to_string(i), i);
  BusReceive first = r.try_receive();
  ASSERT_TRUE(std::holds_alternative<BusLagged>(first));
  // 300 events less the 256 kept leaves 44 skipped, so the next one read is "44".
  EXPECT_EQ(std::get<BusLagged>(first).skipped, 44u);
  for (int i = 44; i < 300; ++i) ASSERT_EQ(next_name(r), std::to_string(i));
  EXPECT_TRUE(std::holds_alternative<BusEmpty>(r.try_receive()));
}

TEST(EventBus, WakesAWaitingReceiverAndReportsTheClose) {
  auto bus = std::make_unique<EventBus>(EventBus::create());
  BusReceiver r = bus->subscribe();
  std::atomic<int> wakes{0};
  r.notify_when_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  std::thread sender([&] { bus->emit("x", nullptr); });
  // Joining first means the emit has returned, so the count can be checked without waiting.
  sender.join();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(next_name(r), "x");
  r.notify_when_ready([&] { ++wakes; });
  // The bus sits in a `unique_ptr` so that the test can destroy it here while the receiver lives
  // on.
  bus.reset();  // the last sending handle
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(std::holds_alternative<BusClosed>(r.try_receive()));
}

}  // namespace
}  // namespace quill::server
