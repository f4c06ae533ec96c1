/*
 * Pins how the JSON queue file of the legacy format becomes rows of the analysis_queue table. One
 * table test feeds single entries to the converter; the fixture tests write a whole file into the
 * test's data directory, run the import and look at the rows and at the file's place on disk. A
 * file that was taken in is renamed to its .bak sibling, while one that could not be read or
 * stored stays where it was.
 */
#include "analyzer/legacy_queue_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analyzer/queue_fixture.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {
namespace {

// Queued is tried first and counts whatever its value, so it wins over Failed. Analyzing needs a
// non-negative integer literal: 40.0, 4e1, "40" and 2^64-1 are refused, and -1 moves on to Failed,
// which needs a string.
TEST(StatusFromLegacyQueueEntry, KeysAreTriedInOrderAndAnythingElseIsQueued) {
  const LegacyQueueStatus queued{"queued", std::nullopt, std::nullopt};
  const struct {
    const char* entry;
    LegacyQueueStatus status;
  } cases[] = {
      {R"("Queued")", queued},
      {R"({"Queued":null})", queued},
      {R"({"Failed":"x","Queued":1})", queued},
      {R"({"Analyzing":40})", {"analyzing", 40, std::nullopt}},
      {R"({"Analyzing":0})", {"analyzing", 0, std::nullopt}},
      {R"({"Analyzing":-1})", queued},
      {R"({"Analyzing":40.0})", queued},
      {R"({"Analyzing":4e1})", queued},
      {R"({"Analyzing":"40"})", queued},
      {R"({"Analyzing":18446744073709551615})", queued},
      {R"({"Analyzing":-1,"Failed":"fell through"})", {"failed", std::nullopt, "fell through"}},
      {R"({"Failed":"CUDA out of memory"})", {"failed", std::nullopt, "CUDA out of memory"}},
      {R"({"Failed":3})", queued},
      {R"({"Other":1})", queued},
      {"7", queued},
      {"null", queued},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_from_legacy_queue_entry(json::parse(c.entry)), c.status) << c.entry;
  }
}

class LegacyQueueImportTest : public test::QueueTest {
 protected:
  std::filesystem::path legacy() const { return dir_ / "data" / "analysis_queue.json"; }
  std::filesystem::path backup() const { return dir_ / "data" / "analysis_queue.json.bak"; }
  void write_legacy(const std::string& text) { touch(legacy(), text); }
};

TEST_F(LegacyQueueImportTest, EntriesBecomeRowsAndTheFileIsSetAside) {
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  // The file lists c, a, b while the rows are expected as a, b, c, so file order must not show in
  // the result.
  write_legacy(R"({"version":3,"entries":{")" + c + R"(":{"Failed":"no audio"},")" + a +
               R"(":"Queued",")" + b + R"(":{"Analyzing":40}}})");
  import_legacy_analysis_queue();
  EXPECT_EQ(load_analysis_queue_rows(),
            (std::vector<AnalysisQueueRow>{{a, "queued", std::nullopt, std::nullopt},
                                           {b, "analyzing", 40, std::nullopt},
                                           {c, "failed", std::nullopt, "no audio"}}));
  EXPECT_FALSE(std::filesystem::exists(legacy()));
  EXPECT_TRUE(std::filesystem::exists(backup()));
}

TEST_F(LegacyQueueImportTest, AnEmptyEntriesObjectWritesNothingButIsSetAside) {
  write_legacy(R"({"entries":{}})");
  import_legacy_analysis_queue();
  EXPECT_TRUE(load_analysis_queue_rows().empty());
  EXPECT_TRUE(std::filesystem::exists(backup()));
}

TEST_F(LegacyQueueImportTest, FilesThatCannotBeTakenStayWithoutAWord) {
  // In turn: entries as an array, no entries key, JSON cut short, and a byte that is not UTF-8. An
  // exception from the import would fail the test.
  for (const char* text :
       {R"({"entries":["a","b"]})", R"({"other":{}})", "{\"entries\":", "\xff"}) {
    write_legacy(text);
    import_legacy_analysis_queue();
    EXPECT_TRUE(std::filesystem::exists(legacy())) << text;
    EXPECT_FALSE(std::filesystem::exists(backup())) << text;
  }
  EXPECT_TRUE(load_analysis_queue_rows().empty());

  std::filesystem::remove(legacy());
  import_legacy_analysis_queue();  // no file at all
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(LegacyQueueImportTest, ADatabaseErrorFailsAndKeepsTheFileForTheNextStart) {
  write_legacy(R"({"entries":{"h1":"Queued"}})");
  // The file itself is valid here, so only the database can make the import throw.
  inspect().exec("DROP TABLE analysis_queue");
  EXPECT_THROW(import_legacy_analysis_queue(), CoreError);
  EXPECT_TRUE(std::filesystem::exists(legacy()));
}

}  // namespace
}  // namespace quill::core
