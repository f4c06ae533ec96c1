/*
 * Builds the whole line, newline included, before taking the lock, then writes and flushes it to
 * stderr under one process-wide mutex.
 */
#include "analyzer/analyzer_log.hpp"

#include <iostream>
#include <mutex>
#include <string>

namespace quill::core {

void log_analyzer(AnalyzerLogLevel level, std::string_view line) {
  std::string text = level == AnalyzerLogLevel::Warn ? "[warn] " : "[info] ";
  text.append(line);
  text.push_back('\n');
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cerr << text << std::flush;
}

}  // namespace quill::core
