#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD. For text that only
// shows something (messages, tag values read from a program's output), never for paths that
// are opened again.
std::string utf8_lossy(std::string_view bytes);

// A path as it is shown in messages: its text, unrepresentable bytes as U+FFFD.
inline std::string display_path(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

// The text form of a path, or none when it is not valid UTF-8.
std::optional<std::string> path_text(const std::filesystem::path& path);

}  // namespace quill::core
