#pragma once

#include <string_view>

namespace quill::core {

enum class AnalyzerLogLevel { Info, Warn };

// One line of the analyzer's log, tag included ("[analyzer] ...", "[analyzer stdout] ...").
// Whole lines: lines of concurrent threads never mix. Any thread.
void log_analyzer(AnalyzerLogLevel level, std::string_view line);

}  // namespace quill::core
