/*
 * Tags the message and logs it as a warning through log_line.
 */
#include "library_db/store/text.hpp"

#include "log/log.hpp"

namespace quill::core {

void log_library(std::string_view message) {
  log_warn("[library] " + std::string(message));
}

}  // namespace quill::core
