#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::desktop {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

// Which log events are written, from a comma-separated list of directives:
//   "warn"              events of every target at warn and above
//   "app_core=debug"    events whose target begins with "app_core", at debug and above
//   "client_lib"        every event of that target
// Levels are trace, debug, info, warn, error and off, in any letter case. The directive with
// the longest matching target decides; the one without a target decides for the rest; with
// neither the event is dropped.
class LogFilter {
 public:
  // None when any directive does not parse, or there is none.
  static std::optional<LogFilter> parse(std::string_view directives);
  // "info,app_core=debug,client_lib=debug".
  static LogFilter default_filter();

  bool enabled(std::string_view target, LogLevel level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int least = 0;       // the lowest LogLevel written; kOff writes nothing
  };
  std::vector<Directive> directives_;
};

inline constexpr std::string_view kDefaultLogFilter = "info,app_core=debug,client_lib=debug";

}  // namespace quill::desktop
