#include "source/folder/parallel_reads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/parallel_parts.hpp"

namespace quill::core {
namespace {

// The first read is held up (as when its thread loses its core) until the others have read far
// ahead of it: a few hundred songs a worker, so that one slow file or one preempted worker does
// not leave the other cores idle while the owner waits for it. The results still come in order.
TEST(ParallelReads, OthersReadFarAheadOfAHeldUpRead) {
  const std::size_t workers = std::min<std::size_t>(usable_cores(), 64);
  const std::size_t ahead = workers < 2 ? 0 : workers * 200;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t read_behind = 0;
  bool reached = ahead == 0;
  ParallelReads<std::size_t> reads(
      ahead + 1,
      [&](std::size_t index) {
        std::unique_lock lock(mutex);
        if (index == 0) {
          reached = changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return read_behind == ahead; });
        } else if (++read_behind == ahead) {
          changed.notify_all();
        }
        return index;
      },
      [] { return true; });
  for (std::size_t index = 0; index <= ahead; ++index) {
    const ReadResult<std::size_t> result = reads.take(index);
    ASSERT_TRUE(result.value) << index;
    EXPECT_EQ(*result.value, index);
  }
  EXPECT_TRUE(reached) << "the reads behind a held-up one stopped at " << read_behind << " of "
                       << ahead;
}

}  // namespace
}  // namespace quill::core
