#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::test {

// One row of app-core/tests/fixtures/range_cases.tsv: a Range header value and what it asks of
// ten bytes of content ("0123456789").
struct RangeCase {
  enum class Outcome { Bytes, Whole, Several, Unsatisfiable };
  std::string range;
  Outcome outcome = Outcome::Whole;
  std::uint64_t first = 0;  // Bytes only
  std::uint64_t last = 0;
};

inline constexpr const char* kRangeCaseContent = "0123456789";

std::vector<RangeCase> read_range_cases();

}  // namespace quill::test
