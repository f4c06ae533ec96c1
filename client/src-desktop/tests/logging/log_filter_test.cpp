/*
 * Checks how filter text decides whether an event of a given target and level is written, and
 * which text yields no filter at all. Both tests go through the parser, one asking the resulting
 * filter and the other expecting none.
 */
#include "logging/log_filter.hpp"

#include <gtest/gtest.h>

namespace quill::desktop {
namespace {

struct FilterCase {
  const char* directives;
  const char* target;
  LogLevel level;
  bool written;
};

TEST(LogFilter, DecidesByTheLongestMatchingTarget) {
  // With the first text, a Debug event of app_core::scanner is written because app_core=debug
  // covers it, while remote falls back to the bare info and is dropped. For app_core::db, the
  // longer directive's trace wins over app_core=warn.
  const FilterCase cases[] = {
      {"info,app_core=debug,client_lib=debug", "app_core", LogLevel::Debug, true},
      {"info,app_core=debug,client_lib=debug", "app_core::scanner", LogLevel::Debug, true},
      {"info,app_core=debug,client_lib=debug", "client_lib", LogLevel::Debug, true},
      {"info,app_core=debug,client_lib=debug", "client_lib", LogLevel::Trace, false},
      {"info,app_core=debug,client_lib=debug", "remote", LogLevel::Debug, false},
      {"info,app_core=debug,client_lib=debug", "remote", LogLevel::Info, true},
      {"warn", "app_core", LogLevel::Info, false},
      {"warn", "client_lib", LogLevel::Debug, false},
      {"warn", "client_lib", LogLevel::Warn, true},
      {"warn", "anything", LogLevel::Error, true},
      {"app_core=error", "client_lib", LogLevel::Error, false},  // no default: dropped
      {"app_core", "app_core", LogLevel::Trace, true},           // a bare target: every level
      {"debug,app_core=off", "app_core", LogLevel::Error, false},
      {"debug, app_core = WARN ", "app_core", LogLevel::Info, false},
      {"debug,app_core=warn,app_core::db=trace", "app_core::db", LogLevel::Trace, true},
      {"error,,", "x", LogLevel::Error, true},
  };
  for (const FilterCase& c : cases) {
    const auto filter = LogFilter::parse(c.directives);
    // The next check dereferences the filter, so a row that does not parse has to end the test
    // here.
    ASSERT_TRUE(filter.has_value()) << c.directives;
    EXPECT_EQ(filter->enabled(c.target, c.level), c.written)
        << c.directives << " / " << c.target << " / " << static_cast<int>(c.level);
  }
}

TEST(LogFilter, RefusesTextThatDoesNotParse) {
  // One bad directive refuses the whole text, even beside a good one such as info. Separators
  // alone are refused too, though empty pieces after a real directive pass in the table above.
  for (const char* text : {"", " , ", "app_core=loud", "=debug", "info,app core=debug",
                           "app_core[span]=debug", "app_core=debug=info"}) {
    EXPECT_FALSE(LogFilter::parse(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quill::desktop
