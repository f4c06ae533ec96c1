#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// The first executable regular file called `name` in a folder of PATH. Relative PATH entries
// (empty ones included) are skipped, so a program is never taken from the current directory.
// Any thread.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// Runs a toolchain program to its end. Throws CoreError "<cannot_start>: <I/O error>" when it
// cannot be started and "<failed>: <standard error>" when it ends otherwise than with exit
// code 0 (the standard error as UTF-8, ill-formed bytes replaced). Caller's thread.
void run_tool(const std::filesystem::path& program, std::vector<std::string> args,
              std::string_view cannot_start, std::string_view failed,
              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace quill::core
