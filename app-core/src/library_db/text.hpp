#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A path as it is shown in messages: its text, unrepresentable bytes as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// The text form of a path, or none when it is not valid UTF-8.
std::optional<std::string> path_text(const std::filesystem::path& path);

// One line to the console with the library's tag, "[library] ".
void log_library(std::string_view message);

}  // namespace quill::core
