#pragma once

#include <string_view>

#include "text/utf8.hpp"

namespace quill::core {

// One line to the console with the library's tag, "[library] ".
void log_library(std::string_view message);

}  // namespace quill::core
