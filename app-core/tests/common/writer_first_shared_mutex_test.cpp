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

// A reader that asks while a writer waits comes after the writer; the writer waits only for
// the reader that was inside. A reader that asked before the writer, readers together, and a
// reader after the writer left all get in.
TEST(WriterFirstSharedMutex, AWaitingWriterGoesBeforeLaterReaders) {
  WriterFirstSharedMutex mutex;
  std::mutex order_mutex;
  std::string order;
  const auto note = [&](char c) {
    const std::lock_guard lock(order_mutex);
    order += c;
  };

  std::shared_lock first(mutex);
  {
    // Readers share the lock while no writer waits.
    const std::shared_lock second(mutex);
  }
  std::atomic<pid_t> writer_id = 0;
  std::thread writer([&] {
    writer_id = test::current_thread_id();
    const std::lock_guard lock(mutex);
    note('w');
  });
  while (writer_id == 0) std::this_thread::yield();
  ASSERT_TRUE(test::wait_until_blocked(writer_id));

  std::atomic<pid_t> reader_id = 0;
  std::thread reader([&] {
    reader_id = test::current_thread_id();
    const std::shared_lock lock(mutex);
    note('r');
  });
  while (reader_id == 0) std::this_thread::yield();
  EXPECT_TRUE(test::wait_until_blocked(reader_id));  // behind the writer, not beside `first`

  first.unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(order, "wr");
  const std::shared_lock after(mutex);
}

// A writer between the steps of a long write lets in the readers that wait, and has the lock
// back once they are out: it goes on before a writer that asked meanwhile. With no reader
// waiting, it keeps the lock.
TEST(WriterFirstSharedMutex, AYieldingWriterLetsWaitingReadersInFirst) {
  WriterFirstSharedMutex mutex;
  std::mutex order_mutex;
  std::string order;
  const auto note = [&](char c) {
    const std::lock_guard lock(order_mutex);
    order += c;
  };

  std::unique_lock held(mutex);
  mutex.yield_to_readers();
  std::atomic<pid_t> reader_id = 0;
  std::thread reader([&] {
    reader_id = test::current_thread_id();
    const std::shared_lock lock(mutex);
    note('r');
  });
  while (reader_id == 0) std::this_thread::yield();
  ASSERT_TRUE(test::wait_until_blocked(reader_id));  // the writer still holds the lock

  std::atomic<pid_t> other_id = 0;
  std::thread other([&] {
    other_id = test::current_thread_id();
    const std::lock_guard lock(mutex);
    note('o');
  });
  while (other_id == 0) std::this_thread::yield();
  ASSERT_TRUE(test::wait_until_blocked(other_id));

  mutex.yield_to_readers();
  note('w');
  held.unlock();
  reader.join();
  other.join();
  EXPECT_EQ(order, "rwo");
}

}  // namespace
}  // namespace quill::core
