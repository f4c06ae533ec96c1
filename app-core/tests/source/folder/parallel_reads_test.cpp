#include "source/folder/parallel_reads.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// A core left to another busy thread (the writer that stores the results) is not read on while
// two or more stay for reading: no more reads run at once than the cores less those left, and
// never fewer than two on two cores or more.
TEST(ParallelReads, ReadsLeaveTheCoresAsked) {
  const unsigned cores = usable_cores();
  const auto owner = std::this_thread::get_id();
  for (const unsigned left : {1u, cores}) {
    const unsigned reading = std::max(cores > left ? cores - left : 0u, std::min(cores, 2u));
    std::mutex mutex;
    std::size_t running = 0;
    std::size_t most = 0;
    bool on_owner = false;
    bool elsewhere = false;
    ParallelReads<std::size_t> reads(
        100,
        [&](std::size_t index) {
          {
            const std::lock_guard lock(mutex);
            most = std::max(most, ++running);
            (std::this_thread::get_id() == owner ? on_owner : elsewhere) = true;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          const std::lock_guard lock(mutex);
          --running;
          return index;
        },
        [] { return true; }, left);
    for (std::size_t index = 0; index < 100; ++index) {
      const ReadResult<std::size_t> result = reads.take(index);
      ASSERT_TRUE(result.value) << index;
      EXPECT_EQ(*result.value, index);
    }
    EXPECT_LE(most, std::min<std::size_t>(reading, 64)) << left << " of " << cores << " left";
    EXPECT_EQ(on_owner, reading < 2) << left << " of " << cores << " left";
    EXPECT_EQ(elsewhere, reading >= 2) << left << " of " << cores << " left";
  }
}

// On two cores with one left to the writer, both still read: the first read waits until a
// second runs beside it. Read on the owner's thread alone, the second never starts.
TEST(ParallelReads, TwoCoresReadOnBoth) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two cores";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++kept;
    }
  }
  // Only this thread is narrowed, and the readers it starts.
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::size_t most = 0;
  bool side_by_side = false;
  {
    ParallelReads<std::size_t> reads(
        4,
        [&](std::size_t index) {
          std::unique_lock lock(mutex);
          most = std::max(most, ++running);
          changed.notify_all();
          if (index == 0) {
            side_by_side =
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return most >= 2; });
          }
          --running;
          return index;
        },
        [] { return true; }, 1);
    for (std::size_t index = 0; index < 4; ++index) EXPECT_EQ(reads.take(index).value, index);
  }
  sched_setaffinity(0, sizeof allowed, &allowed);
  EXPECT_TRUE(side_by_side) << "no second read ran beside the first within 10 s";
}

}  // namespace
}  // namespace quill::core
