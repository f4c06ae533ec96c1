#include "log/log.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

namespace quill::core {

namespace {

// Whole lines under one lock, so lines of different threads never interleave.
void console_sink(LogLevel, std::string_view line) {
  static std::mutex mutex;
  std::string text(line);
  text.push_back('\n');
  const std::lock_guard lock(mutex);
  std::cerr << text << std::flush;
}

std::atomic<LogSink> g_sink{&console_sink};

}  // namespace

void set_log_sink(LogSink sink) {
  g_sink.store(sink != nullptr ? sink : &console_sink);
}

void log_line(LogLevel level, std::string_view line) {
  try {
    g_sink.load()(level, line);
  } catch (...) {
    // A log line that cannot be written is lost; the operation that logged goes on.
  }
}

}  // namespace quill::core
