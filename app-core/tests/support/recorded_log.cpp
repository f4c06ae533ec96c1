/*
 * Collects log lines in file-level globals, because the sink installed here is a plain function
 * with no object to write to. All access goes through one mutex.
 */
#include "support/recorded_log.hpp"

#include <mutex>

namespace quill::test {

namespace {

std::mutex g_mutex;
std::vector<RecordedLog::Line> g_lines;

void record(core::LogLevel level, std::string_view line) {
  const std::lock_guard lock(g_mutex);
  g_lines.push_back({level, std::string(line)});
}

}  // namespace

RecordedLog::RecordedLog() {
  {
    const std::lock_guard lock(g_mutex);
    // Cleared before the sink is installed, so a recorder starts without the lines of an earlier
    // one.
    g_lines.clear();
  }
  core::set_log_sink(&record);
}

RecordedLog::~RecordedLog() {
  core::set_log_sink(nullptr);
}

std::vector<RecordedLog::Line> RecordedLog::lines() const {
  const std::lock_guard lock(g_mutex);
  return g_lines;
}

std::vector<std::string> RecordedLog::at(core::LogLevel level) const {
  std::vector<std::string> out;
  for (const Line& line : lines()) {
    if (line.level == level) out.push_back(line.text);
  }
  return out;
}

std::string RecordedLog::text() const {
  std::string out;
  for (const Line& line : lines()) out += line.text + "\n";
  return out;
}

}  // namespace quill::test
