#include "common/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace quill::core
