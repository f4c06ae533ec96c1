#include "library_db/queue_meta.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "library_fixture.hpp"
#include "support/scoped_env.hpp"

namespace quill::core {
namespace {

class QueueMetaTest : public test::LibraryTest {};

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
  const std::vector<AnalysisQueueRow> bad{{"a", "queued", std::nullopt, std::nullopt},
                                          {"b", "analyzing", 5, std::nullopt},
                                          {"c", "bogus", std::nullopt, std::nullopt}};
  EXPECT_THROW(save_queue_entries(bad), CoreError);
  EXPECT_EQ(load_analysis_queue_rows().size(), 1u);

  const std::vector<AnalysisQueueRow> good{bad[0], bad[1]};
  save_queue_entries(good);
  save_queue_entries({});
  EXPECT_EQ(load_analysis_queue_rows().size(), 3u);
}

TEST_F(QueueMetaTest, MetaRowStartsEmptyAndKeepsWhatWasSet) {
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"", 0}));
  set_library_meta("Plex: Home (abc)", 1234);
  EXPECT_EQ(load_library_meta(), (LibraryMeta{"Plex: Home (abc)", 1234}));

  inspect().exec("DELETE FROM library_meta");
  set_library_meta("ignored", 1);  // no row: nothing to update, no error
  try {
    load_library_meta();
    FAIL();
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::Other);
  }
}

// The settings loader adopts the library folder that only the database remembers, for settings
// files older than library_source.
TEST_F(QueueMetaTest, SettingsWithoutASourceAdoptTheRememberedFolder) {
  const test::ScopedEnv base("QUILLBORANT_DATA_PATH", dir_.path().string());
  const std::filesystem::path music = dir_ / "music";
  std::filesystem::create_directories(music);
  const auto write_config = [&] { std::ofstream(dir_ / "config.json", std::ios::trunc) << "{}"; };

  write_config();
  set_library_meta(music.string(), 0);  // never scanned: nothing to adopt
  EXPECT_EQ(load_app_config().library_source, std::nullopt);

  write_config();
  set_library_meta(music.string(), 12);
  const std::optional<LibrarySource> source = load_app_config().library_source;
  ASSERT_TRUE(source);
  EXPECT_EQ(std::get<LibrarySource::Folder>(source->item).path, music);
}

}  // namespace
}  // namespace quill::core
