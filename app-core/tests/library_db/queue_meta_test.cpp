/*
 * Checks the stored analysis queue and the library's single meta row, by writing through the
 * record functions and reading back with the loaders or plain SQL. Queue rows are keyed by file
 * hash and need no song, so the tests use short made-up hashes.
 */
#include "library_db/records/queue_meta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_fixture.hpp"

namespace quill::core {
namespace {

class QueueMetaTest : public test::LibraryTest {};

// Going back to "queued" must also clear what the earlier status left: the 40 percent of h1 and
// the message of h2.
TEST_F(QueueMetaTest, UpsertReplacesAllThreeColumns) {
  EXPECT_TRUE(load_analysis_queue_rows().empty());
  upsert_queue_entry("h1", "analyzing", 40, std::nullopt);
  upsert_queue_entry("h1", "queued", std::nullopt, std::nullopt);
  upsert_queue_entry("h2", "failed", std::nullopt, "out of memory");
  upsert_queue_entry("h2", "queued", std::nullopt, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_queue WHERE status = 'queued' AND "
                  "analyzing_pct IS NULL AND failed_message IS NULL"),
            2);
}

// Statuses are case-sensitive, so "Queued" is refused, and the failed row keeps its message.
TEST_F(QueueMetaTest, AnUnknownStatusIsRefusedAndTheRowStays) {
  upsert_queue_entry("h1", "failed", std::nullopt, "boom");
  EXPECT_THROW(upsert_queue_entry("h1", "Queued", std::nullopt, std::nullopt), CoreError);
  EXPECT_EQ(load_analysis_queue_rows(),
            (std::vector<AnalysisQueueRow>{{"h1", "failed", std::nullopt, "boom"}}));
}

TEST_F(QueueMetaTest, RemoveAndClearAcceptMissingRows) {
  remove_queue_entry("nothing");
  clear_analysis_queue();
  upsert_queue_entry("h1", "queued", std::nullopt, std::nullopt);
  upsert_queue_entry("h2", "queued", std::nullopt, std::nullopt);
  remove_queue_entry("h1");
  EXPECT_EQ(load_analysis_queue_rows().size(), 1u);
  clear_analysis_queue();
  EXPECT_TRUE(load_analysis_queue_rows().empty());
}

TEST_F(QueueMetaTest, SaveQueueEntriesIsAllOrNothing) {
  upsert_queue_entry("before", "queued", std::nullopt, std::nullopt);
  // The bad status comes last, so "a" and "b" would remain if the rows were not written as one
  // unit.
  const std::vector<AnalysisQueueRow> bad{{"a", "queued", std::nullopt, std::nullopt},
                                          {"b", "analyzing", 5, std::nullopt},
                                          {"c", "bogus", std::nullopt, std::nullopt}};
  EXPECT_THROW(save_queue_entries(bad), CoreError);
  EXPECT_EQ(load_analysis_queue_rows().size(), 1u);

  const std::vector<AnalysisQueueRow> good{bad[0], bad[1]};
  // Saving adds to the rows present rather than replacing them: "before", "a" and "b" make 3, and
  // an empty list changes nothing.
  save_queue_entries(good);
  save_queue_entries({});
  EXPECT_EQ(load_analysis_queue_rows().size(), 3u);
}

TEST_F(QueueMetaTest, MetaRowStartsEmptyAndKeepsWhatWasSet) {
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"", 0}));
  set_library_meta("Plex: Home (abc)", 1234);
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"Plex: Home (abc)", 1234}));

  // Without its row the meta cannot be updated or loaded, but only loading reports it.
  inspect().exec("DELETE FROM library_meta");
  set_library_meta("ignored", 1);  // no row: nothing to update, no error
  try {
    load_library_meta();
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::Other);
  }
}

}  // namespace
}  // namespace quill::core
