#include <gtest/gtest.h>

#include "blake3/blake3.hpp"

// The suites' main: the one-time set-up that the application's start-up does too, before any
// test starts a thread.
int main(int argc, char** argv) {
  quill::core::warm_up_blake3();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
