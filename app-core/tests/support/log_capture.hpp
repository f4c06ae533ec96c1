#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quill::test {

// Collects the core's log lines, from every thread, for as long as it lives (one at a time),
// in place of the console. Lines logged by threads that outlive it are dropped.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line so far, each followed by a line feed, as the console shows them.
  std::string text() const;
  std::vector<std::string> lines() const;
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
  // Waits until the log holds `part`; false when `limit` passed first.
  bool wait_for(const std::string& part,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
};

}  // namespace quill::test
