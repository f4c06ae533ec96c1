/*
 * Turns a path into display text by handing it to display_path.
 */
#pragma once

#include <filesystem>
#include <string>

#include "text/utf8.hpp"

namespace quill::core {

inline std::string path_display(const std::filesystem::path& path) {
  return display_path(path);
}

}  // namespace quill::core
