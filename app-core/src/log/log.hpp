#pragma once

#include <cstdint>
#include <string_view>

namespace quill::core {

enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error };

// Where log lines go. Until the desktop shell installs its logger (console and log file), lines
// go to the console's standard error. A sink must take whole lines from any thread.
using LogSink = void (*)(LogLevel level, std::string_view line);
void set_log_sink(LogSink sink);

// One log line; it carries its component's tag itself ("[scanner] …"). Any thread; never throws.
void log_line(LogLevel level, std::string_view line);

inline void log_debug(std::string_view line) {
  log_line(LogLevel::Debug, line);
}
inline void log_info(std::string_view line) {
  log_line(LogLevel::Info, line);
}
inline void log_warn(std::string_view line) {
  log_line(LogLevel::Warn, line);
}
inline void log_error(std::string_view line) {
  log_line(LogLevel::Error, line);
}

}  // namespace quill::core
