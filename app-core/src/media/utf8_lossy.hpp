#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quill::core {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD. For text that only
// shows something (messages, tag values read from a program's output), never for paths that
// are opened again.
std::string utf8_lossy(std::string_view bytes);

// A path as text for messages.
inline std::string path_display(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace quill::core
