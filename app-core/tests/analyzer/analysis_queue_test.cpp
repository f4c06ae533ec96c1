/*
 * Tests the analysis queue in three steps: a status turned into JSON, a database row turned into a
 * status, and the shared queue, its stored rows and its worker flag changing together. The fixture
 * tests play the worker's part by hand: they enqueue hashes, take the next one as current, write
 * its status, then cancel or end it. The queue lock is held for one statement or a small block, so
 * it is free again before the next queue call.
 */
#include "analyzer/analysis_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/queue_fixture.hpp"
#include "json/writer.hpp"
#include "support/captured_stderr.hpp"

namespace quill::core {
namespace {

using test::QueueTest;

std::string text_of(const json::Value& value) {
  return json::encode_text([&](json::Encoder& out) { out.value(value); });
}

AnalysisQueueRow row(std::string hash, std::string status, std::optional<std::int64_t> pct = {},
                     std::optional<std::string> message = {}) {
  return {std::move(hash), std::move(status), pct, std::move(message)};
}

TEST(QueuedStatusJson, EachStateHasItsOwnForm) {
  // Zero percent and an empty message still get the object form, so a reader can tell them from a
  // plain queued entry. The quotes inside the message must come out escaped.
  const struct {
    QueuedStatus status;
    const char* text;
  } cases[] = {
      {QueuedStatus::queued(), R"("Queued")"},
      {QueuedStatus::analyzing(42), R"({"Analyzing":42})"},
      {QueuedStatus::analyzing(0), R"({"Analyzing":0})"},
      {QueuedStatus::failed("CUDA \"out\" of memory"), R"({"Failed":"CUDA \"out\" of memory"})"},
      {QueuedStatus::failed(""), R"({"Failed":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(queued_status_to_value(c.status)), c.text);
}

TEST(AnalysisQueueJson, EntriesAreKeyedByHashInByteOrder) {
  EXPECT_EQ(text_of(analysis_queue_to_value({})), R"({"entries":{}})");

  AnalysisQueue queue;
  // Inserted in reverse, so output in insertion order would fail: '9' (0x39) sorts before 'a'
  // (0x61), which sorts before 'f'.
  queue.entries["f0"] = QueuedStatus::failed("boom");
  queue.entries["a1"] = QueuedStatus::analyzing(42);
  queue.entries["9b"] = QueuedStatus::queued();
  EXPECT_EQ(text_of(analysis_queue_to_value(queue)),
            R"({"entries":{"9b":"Queued","a1":{"Analyzing":42},"f0":{"Failed":"boom"}}})");
}

TEST(QueuedStatusFromRow, StatusTextDecidesAndNullsTakeDefaults) {
  // Null progress reads as 0 and a null message as empty text. The last row has an unknown status,
  // so it becomes queued and its 5 and "x" are dropped.
  const struct {
    AnalysisQueueRow row;
    QueuedStatus status;
  } cases[] = {
      {row("h", "queued"), QueuedStatus::queued()},
      {row("h", "analyzing", 37), QueuedStatus::analyzing(37)},
      {row("h", "analyzing"), QueuedStatus::analyzing(0)},
      {row("h", "failed", std::nullopt, "bad"), QueuedStatus::failed("bad")},
      {row("h", "failed"), QueuedStatus::failed("")},
      {row("h", "something else", 5, "x"), QueuedStatus::queued()},
  };
  for (const auto& c : cases) EXPECT_EQ(queued_status_from_row(c.row), c.status) << c.row.status;
}

TEST_F(QueueTest, EnqueueSkipsPendingCurrentAndRepeatedHashes) {
  const std::vector<std::string> h = store_songs(4);
  EXPECT_EQ(enqueue_hashes({h[0], h[0], h[0]}, false), 1u);
  ASSERT_EQ(take_next(), h[0]);  // now current
  EXPECT_EQ(enqueue_hashes({h[1]}, false), 1u);
  // h[0] is current and h[1] is pending, so only h[2] and h[3] are new and the result is 2.
  EXPECT_EQ(enqueue_hashes({h[0], h[1], h[2], h[1], h[3]}, false), 2u);
  EXPECT_EQ(pending(), (std::vector<std::string>{h[1], h[2], h[3]}));
  // Four rows against three pending hashes: taking h[0] removed it from the pending list but left
  // its row.
  EXPECT_EQ(load_analysis_queue().entries.size(), 4u);
}

TEST_F(QueueTest, OneWorkerIsOrderedForAnIdleQueueAndTakesHashesOldestFirst) {
  const std::vector<std::string> h = store_songs(3);
  enqueue_hashes({h[0], h[1]}, false);
  EXPECT_EQ(test::g_workers_started.count(), 1);
  EXPECT_TRUE(lock_analysis_queue()->worker_running);

  ASSERT_EQ(take_next(), h[0]);
  enqueue_hashes({h[2]}, false);  // while the worker runs: taken by the same worker
  EXPECT_EQ(test::g_workers_started.count(), 1);
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    end_current_analysis(*queue);
    EXPECT_FALSE(queue->current_hash.has_value());
  }
  EXPECT_EQ(take_next(), h[1]);
  EXPECT_EQ(take_next(), h[2]);
  // Finding nothing pending is what ends the worker: this call leaves both worker_running and the
  // current hash cleared, which the block below checks.
  EXPECT_EQ(take_next(), std::nullopt);
  {
    const LockedAnalysisQueue queue = lock_analysis_queue();
    EXPECT_FALSE(queue->worker_running);
    EXPECT_FALSE(queue->current_hash.has_value());
  }

  // The worker has ended: the next song orders a new one.
  enqueue_hashes({h[0]}, false);
  EXPECT_EQ(test::g_workers_started.count(), 2);
}

TEST_F(QueueTest, QueuedRowsAreWrittenBeforeTheWorkerCanTakeTheHash) {
  const std::vector<std::string> h = store_songs(1);
  enqueue_hashes({h[0]}, false);
  // The job's first status write follows the queued row and is not overwritten by it.
  ASSERT_EQ(take_next(), h[0]);
  set_analysis_status(h[0], QueuedStatus::analyzing(0));
  EXPECT_EQ(load_analysis_queue().entries.at(h[0]), QueuedStatus::analyzing(0));
}

TEST_F(QueueTest, UltraStarSongsAreLeftOutAndUnknownHashesQueuedWithoutARow) {
  const std::vector<std::string> h = store_songs(2);
  Song bundled = test::make_song(3);
  bundled.usdx = UsdxBundle{"/music/x.txt", "/music/x.mp3", {}, {}, {}};
  insert_songs_batch(std::vector<Song>{bundled});
  const std::string unknown(32, 'e');

  EXPECT_EQ(enqueue_hashes({h[0], bundled.file_hash, unknown, h[1]}, false), 3u);
  EXPECT_EQ(pending(), (std::vector<std::string>{h[0], unknown, h[1]}));
  const AnalysisQueue rows = load_analysis_queue();
  // Three hashes were accepted but only the two library songs have rows; the unknown hash is in
  // the pending list alone.
  EXPECT_EQ(rows.entries.size(), 2u);
  EXPECT_FALSE(rows.entries.contains(unknown));
}

TEST_F(QueueTest, TheWorkerThatCannotStartLeavesTheQueueRestartable) {
  // What spawn_analysis_worker does when no thread can be made: the flag goes back.
  set_analysis_worker_launcher([] { lock_analysis_queue()->worker_running = false; });
  const std::vector<std::string> h = store_songs(2);
  enqueue_hashes({h[0]}, false);
  // Had the flag stayed true, the second enqueue would take a worker to be running and order none,
  // leaving both hashes waiting.
  EXPECT_FALSE(lock_analysis_queue()->worker_running);
  set_analysis_worker_launcher(&test::count_worker_start);
  enqueue_hashes({h[1]}, false);
  EXPECT_EQ(test::g_workers_started.count(), 1);
}

TEST_F(QueueTest, StatusRowsTakeTheFormOfTheState) {
  const std::string h(32, 'a');
  set_analysis_status(h, QueuedStatus::failed("boom"));
  // The whole table is compared, so each write must replace the row for this hash and clear the
  // columns the new state lacks: "boom" is gone at 55 percent, and the 55 is gone once queued.
  EXPECT_EQ(load_analysis_queue_rows(), (std::vector{row(h, "failed", std::nullopt, "boom")}));
  set_analysis_status(h, QueuedStatus::analyzing(55));
  EXPECT_EQ(load_analysis_queue_rows(), (std::vector{row(h, "analyzing", 55)}));
  set_analysis_status(h, QueuedStatus::queued());
  EXPECT_EQ(load_analysis_queue_rows(), (std::vector{row(h, "queued")}));
}

TEST_F(QueueTest, LoadAnalysisQueueIsEmptyWhenTheRowsCannotBeRead) {
  upsert_queue_entry("h1", "queued", std::nullopt, std::nullopt);
  EXPECT_EQ(load_analysis_queue().entries.size(), 1u);
  // Makes the next read fail; the loader then gives an empty queue instead of passing the error
  // on.
  inspect().exec("DROP TABLE analysis_queue");
  EXPECT_TRUE(load_analysis_queue().entries.empty());
}

TEST_F(QueueTest, TakeCancellationWithoutACancellationChangesNothing) {
  const std::vector<std::string> h = store_songs(1);
  enqueue_hashes({h[0]}, false);
  take_next();
  EXPECT_FALSE(take_cancellation(h[0], h[0]));
  EXPECT_EQ(load_analysis_queue().entries.size(), 1u);
}

TEST_F(QueueTest, TakeCancellationDeletesTheRowsOfBothHashesAndForgetsTheirFlags) {
  const std::string queued(32, '1');
  const std::string rekeyed(32, '2');
  set_analysis_status(queued, QueuedStatus::analyzing(10));
  set_analysis_status(rekeyed, QueuedStatus::analyzing(20));
  insert_force_transcribe_hash(queued);
  mark_skip_transcription(rekeyed);
  // Only the second hash is marked as cancelled and each hash carries one flag, so the checks
  // below show that one mark clears the rows and flags of both.
  lock_analysis_queue()->cancelled_hashes.insert(rekeyed);

  const test::CapturedStderr log;
  EXPECT_TRUE(take_cancellation(queued, rekeyed));
  EXPECT_TRUE(load_analysis_queue().entries.empty());
  EXPECT_TRUE(lock_analysis_queue()->cancelled_hashes.empty());
  // The remove calls return whether the hash was present, so false shows that take_cancellation
  // had already dropped the flag.
  EXPECT_FALSE(remove_force_transcribe_hash(queued));
  EXPECT_FALSE(remove_skip_transcription_hash(rekeyed));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[analyzer] Analysis cancelled for " + rekeyed}));
  EXPECT_FALSE(take_cancellation(queued, rekeyed));  // consumed
}

TEST_F(QueueTest, ASongCancelledToBeRedoneIsQueuedBehindItsRunningAnalysis) {
  const std::vector<std::string> h = store_songs(1);
  enqueue_hashes({h[0]}, false);
  ASSERT_EQ(take_next(), h[0]);
  set_analysis_status(h[0], QueuedStatus::analyzing(30));

  lock_analysis_queue()->cancelled_hashes.insert(h[0]);
  // A current hash is normally skipped, but a cancelled one is accepted again, so this returns 1
  // and h[0] is both current and pending.
  EXPECT_EQ(enqueue_hashes({h[0]}, false), 1u);
  insert_force_transcribe_hash(h[0]);
  // The running attempt still reports progress until it notices.
  set_analysis_status(h[0], QueuedStatus::analyzing(35));

  // The job consumes the cancellation: the redo keeps a queued row and its flags.
  EXPECT_TRUE(take_cancellation(h[0], h[0]));
  // Because h[0] is pending again, its row goes from 35 percent back to queued; with no redo
  // waiting it would have been deleted.
  EXPECT_EQ(load_analysis_queue().entries.at(h[0]), QueuedStatus::queued());
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    end_current_analysis(*queue);
  }
  EXPECT_EQ(take_next(), h[0]);
  EXPECT_TRUE(remove_force_transcribe_hash(h[0]));
}

TEST_F(QueueTest, ALeftoverCancellationDoesNotStopTheNextRunOfTheSong) {
  const std::vector<std::string> h = store_songs(1);
  enqueue_hashes({h[0]}, false);
  take_next();
  lock_analysis_queue()->cancelled_hashes.insert(h[0]);
  enqueue_hashes({h[0]}, false);
  // The cancelled job ended by another road without consuming its cancellation.
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    end_current_analysis(*queue);
  }
  // The old cancellation must be gone once the second run starts, or that run would be stopped by
  // a request meant for the first.
  EXPECT_EQ(take_next(), h[0]);
  EXPECT_FALSE(take_cancellation(h[0], h[0]));
}

}  // namespace
}  // namespace quill::core
