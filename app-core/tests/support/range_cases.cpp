/*
 * Reads the fixture table of Range header cases into RangeCase rows, reporting a missing file,
 * wrong header or empty table as GoogleTest expectation failures.
 */
#include "support/range_cases.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quill::test {

std::vector<RangeCase> read_range_cases() {
  std::ifstream in(QUILL_SOURCE_DIR "/app-core/tests/fixtures/range_cases.tsv");
  EXPECT_TRUE(in) << "range_cases.tsv not found";
  std::vector<RangeCase> rows;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    // Blank lines and # notes are dropped before the header check, so notes may stand above the
    // header row.
    if (line.empty() || line.starts_with('#')) continue;
    if (header) {
      EXPECT_EQ(line, "range\toutcome");
      header = false;
      continue;
    }
    const auto tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    RangeCase row{.range = line.substr(0, tab)};
    const std::string outcome = line.substr(tab + 1);
    if (outcome == "whole") {
      row.outcome = RangeCase::Outcome::Whole;
    } else if (outcome == "several") {
      row.outcome = RangeCase::Outcome::Several;
    } else if (outcome == "416") {
      row.outcome = RangeCase::Outcome::Unsatisfiable;
    } else {
      // Anything but the three words is a byte span: a row ending in a tab and "2-5" gives first =
      // 2 and last = 5.
      const auto dash = outcome.find('-');
      EXPECT_NE(dash, std::string::npos) << line;
      row.outcome = RangeCase::Outcome::Bytes;
      row.first = std::stoull(outcome.substr(0, dash));
      row.last = std::stoull(outcome.substr(dash + 1));
    }
    rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty());
  return rows;
}

}  // namespace quill::test
