#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "logging/log_filter.hpp"

namespace quill::desktop {

// The targets of log events: the core library (everything logged through its log module, the
// facade and the remote-control server included) and the desktop shell.
inline constexpr std::string_view kCoreTarget = "app_core";
inline constexpr std::string_view kShellTarget = "client_lib";

inline constexpr std::string_view kLogBanner = "--- Quillborant log started ---\n";
inline constexpr std::string_view kLogFileName = "quillborant.log";
// The variable whose directives replace the default filter.
inline constexpr const char* kLogFilterVariable = "SPDLOG_LEVEL";

struct LogField {
  std::string_view name;
  std::string_view value;
};

// Installs the process log once: creates the base directory, opens quillborant.log there
// emptied, takes the filter from SPDLOG_LEVEL (the default when missing or unparsable), routes
// the core's log lines into it and writes the banner as the file's first line. When the file
// cannot be opened nothing is logged anywhere. A second call changes nothing. Main thread,
// before any other thread logs.
void init_logging();

// init_logging with the log file and the filter text given; for tests.
void init_logging_at(const std::filesystem::path& log_file, const char* filter_text);

// Ends the log that init_logging_at installed: later events are dropped, the core's lines go to
// the console again, and the next init_logging_at installs anew. For tests, which each install a
// log of their own and leave the process as they found it. The ended log is not freed (a line
// may still be on its way through it). Main thread, while no other thread logs.
void end_logging();

// One event: "<UTC time> <LEVEL> <target>: <message> name=value ...". Each event is written
// whole with one write, so lines of different threads never mix. Any thread; never throws.
void log_event(std::string_view target, LogLevel level, std::string_view message,
               std::initializer_list<LogField> fields = {});

inline void log_shell_info(std::string_view message, std::initializer_list<LogField> fields = {}) {
  log_event(kShellTarget, LogLevel::Info, message, fields);
}
inline void log_shell_error(std::string_view message, std::initializer_list<LogField> fields = {}) {
  log_event(kShellTarget, LogLevel::Error, message, fields);
}

}  // namespace quill::desktop
