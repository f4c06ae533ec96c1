#include "common/function_ref.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quill::core {
namespace {

int apply(FunctionRef<int(int)> f, int x) {
  return f(x);
}

TEST(FunctionRef, CallsTheReferencedCallableNotACopy) {
  int calls = 0;
  auto counting = [&calls](int x) {
    ++calls;
    return x * 2;
  };
  EXPECT_EQ(apply(counting, 21), 42);
  EXPECT_EQ(apply(counting, 1), 2);
  EXPECT_EQ(calls, 2);

  // A callable with state of its own: the call changes the object the caller holds.
  struct Accumulator {
    int total = 0;
    int operator()(int x) { return total += x; }
  } sum;
  apply(sum, 5);
  EXPECT_EQ(apply(sum, 7), 12);
  EXPECT_EQ(sum.total, 12);

  // Arguments pass through as declared: a moved-in text arrives whole.
  std::string taken;
  auto take = [&taken](std::string&& s) { taken = std::move(s); };
  FunctionRef<void(std::string &&)> ref(take);
  ref(std::string(100, 'x'));
  EXPECT_EQ(taken, std::string(100, 'x'));
}

}  // namespace
}  // namespace quill::core
