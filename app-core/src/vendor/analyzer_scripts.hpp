#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace quill::core {

struct AnalyzerScript {
  std::string_view name;
  // The file's exact bytes as built into the program.
  std::string_view content;
};

// The analyzer scripts built into the program: every *.py of app-core/analyzer (not its tests),
// analyze.py first and the others by name. Any thread.
std::span<const AnalyzerScript> analyzer_scripts();

// Creates `directory` with its parents and writes every script into it under its own name, in
// order, each replacing a file of that name; files of other names stay. Each file is replaced
// whole, so a reader sees the old or the new script. Throws CoreError (Io) with the first
// failure; the scripts after it are not written. Caller's thread.
void write_analyzer_scripts(const std::filesystem::path& directory);

// The setup step: writes the scripts into <vendor>/analyzer. Throws CoreError
// "Failed to write scripts: {}".
void extract_analyzer_scripts();

// At start-up: when the toolchain is ready (is_ready), writes the scripts into
// <vendor>/analyzer again, so that the scripts on disk are always the running program's; throws
// CoreError "Failed to refresh analyzer scripts: {}". When it is not ready, does nothing.
// Called before anything can start the analyzer or a setup.
void refresh_analyzer_scripts();

}  // namespace quill::core
