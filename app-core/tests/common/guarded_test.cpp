#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "common/fair_mutex.hpp"

namespace quill::core {
namespace {

struct Refusal {};

TEST(Guarded, AFailureBreaksTheLockForGoodButARefusalLeavesItWhole) {
  Guarded<int, std::mutex, Refusal> guarded;
  EXPECT_EQ(guarded.with([](int& value) { value = 1; }), true);

  // A refusal passes through; the value and the lock stay as they were.
  EXPECT_THROW(guarded.with([](int&) -> int { throw Refusal(); }), Refusal);
  EXPECT_EQ(guarded.with([](int& value) { return value * 10; }), 10);

  // Anything else may have left the value half changed: every later operation is refused.
  EXPECT_THROW(guarded.with([](int& value) {
    value = 2;
    throw std::runtime_error("half done");
  }),
               std::runtime_error);
  EXPECT_EQ(guarded.copy(), std::nullopt);
  EXPECT_EQ(guarded.with([](int&) {}), std::nullopt);
}

// with_unless gives up instead of queueing when its test holds as it would take its place in
// the line, also while another thread holds the lock; otherwise it runs as `with`.
TEST(Guarded, WithUnlessGivesUpWithoutWaitingWhenItsTestHolds) {
  Guarded<int, FairMutex> guarded;
  bool stopped = false;
  EXPECT_EQ(guarded.with_unless([] { return false; }, stopped, [](int& value) { return ++value; }),
            1);
  EXPECT_FALSE(stopped);

  std::promise<void> held, release;
  std::future<void> holder = std::async(std::launch::async, [&] {
    guarded.with([&](int&) {
      held.set_value();
      release.get_future().wait();
    });
  });
  held.get_future().wait();
  // A caller that queued would wait for the holder for good; the time-out only keeps such a
  // failure from hanging the suite.
  std::future<std::optional<int>> asked = std::async(std::launch::async, [&] {
    return guarded.with_unless([] { return true; }, stopped, [](int& value) { return ++value; });
  });
  const bool answered = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  holder.wait();
  ASSERT_TRUE(answered);
  EXPECT_EQ(asked.get(), std::nullopt);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(guarded.copy(), 1);
}

}  // namespace
}  // namespace quill::core
