// What the scanner reports as going wrong reaches the log as a warning, not as information.
#include <gtest/gtest.h>

#include "analyzer/queue_fixture.hpp"
#include "scanner/library_scanner.hpp"
#include "support/recorded_log.hpp"

namespace quill::core {
namespace {

class ScannerWarnings : public test::QueueTest {};

TEST_F(ScannerWarnings, AreLoggedAtWarningLevel) {
  const std::vector<std::string> hashes = store_songs(1);
  touch(cache() / (hashes[0] + "_transcript.json"), R"({"language":"fr"})");  // no stems

  const test::RecordedLog log;
  trigger_scan({});  // no library source configured
  (void)reconcile_cache();

  EXPECT_EQ(
      log.at(LogLevel::Warn),
      (std::vector<std::string>{"[scanner] No library source configured; ignoring scan request",
                                "[scanner] Cached analysis for " + hashes[0] +
                                    " is incomplete; leaving song unanalyzed"}));
  EXPECT_EQ(log.at(LogLevel::Info).size(), 1u);  // the reconcile summary
}

}  // namespace
}  // namespace quill::core
