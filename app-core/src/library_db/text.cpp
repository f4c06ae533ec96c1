/*
 * Writes the tagged message straight to standard error, without the log sink.
 */
#include "library_db/text.hpp"

#include <iostream>

namespace quill::core {

void log_library(std::string_view message) { std::cerr << "[library] " << message << '\n'; }

}  // namespace quill::core
