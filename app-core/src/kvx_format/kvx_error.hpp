#pragma once

#include <string>
#include <utility>

#include "core_error/core_error.hpp"

namespace quill::core {

// A bundle's failure as the user reads it.
inline CoreError kvx_error(std::string text) {
  return CoreError::message("kvx: " + std::move(text));
}

}  // namespace quill::core
