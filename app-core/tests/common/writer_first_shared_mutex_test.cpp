#include "common/writer_first_shared_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "support/thread_signals.hpp"

namespace quill::core {
namespace {

// The order in which threads got the lock, one letter each.
struct Order {
  std::mutex mutex;
  std::string letters;
  void note(char c) {
    const std::lock_guard lock(mutex);
    letters += c;
  }
};

// Starts `body` on a thread of its own and answers it once that thread waits, for the lock.
template <typename Body>
std::thread start_until_blocked(Body body) {
  std::atomic<pid_t> id = 0;
  std::thread thread([&id, body] {
    id = test::current_thread_id();
    body();
  });
  while (id == 0) std::this_thread::yield();
  EXPECT_TRUE(test::wait_until_blocked(id));
  return thread;
}

// A reader that asks while a writer waits comes after the writer; the writer waits only for
// the reader that was inside. A reader that asked before the writer, readers together, and a
// reader after the writer left all get in.
TEST(WriterFirstSharedMutex, AWaitingWriterGoesBeforeLaterReaders) {
  WriterFirstSharedMutex mutex;
  Order order;

  std::shared_lock first(mutex);
  {
    // Readers share the lock while no writer waits.
    const std::shared_lock second(mutex);
  }
  std::thread writer = start_until_blocked([&] {
    const std::lock_guard lock(mutex);
    order.note('w');
  });
  // Behind the writer, not beside `first`.
  std::thread reader = start_until_blocked([&] {
    const std::shared_lock lock(mutex);
    order.note('r');
  });

  first.unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(order.letters, "wr");
  const std::shared_lock after(mutex);
}

// A writer between the steps of a long write lets in the readers that wait, and has the lock
// back once they are out: it goes on before a writer that asked meanwhile. With no reader
// waiting, it keeps the lock.
TEST(WriterFirstSharedMutex, AYieldingWriterLetsWaitingReadersInFirst) {
  WriterFirstSharedMutex mutex;
  Order order;

  std::unique_lock held(mutex);
  mutex.yield_to_readers();
  // The writer still holds the lock: the reader waits.
  std::thread reader = start_until_blocked([&] {
    const std::shared_lock lock(mutex);
    order.note('r');
  });
  std::thread other = start_until_blocked([&] {
    const std::lock_guard lock(mutex);
    order.note('o');
  });

  mutex.yield_to_readers();
  order.note('w');
  held.unlock();
  reader.join();
  other.join();
  EXPECT_EQ(order.letters, "rwo");
}

}  // namespace
}  // namespace quill::core
