#pragma once

#include <string>
#include <vector>

#include "log/log.hpp"

namespace quill::test {

// Keeps every log line with its level while it lives, from any thread, then puts the console
// back. One at a time.
class RecordedLog {
 public:
  struct Line {
    core::LogLevel level;
    std::string text;
  };

  RecordedLog();
  ~RecordedLog();
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;

  std::vector<Line> lines() const;
  // The texts of the lines logged at `level`.
  std::vector<std::string> at(core::LogLevel level) const;
  // Everything logged, one line after the other.
  std::string text() const;
};

}  // namespace quill::test
