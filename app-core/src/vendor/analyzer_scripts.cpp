/*
 * Puts the Python scripts built into the program on disk, in the analyzer folder below the vendor
 * folder. Setup and start-up share one writing routine; they differ in when they run and in how
 * they word a failure.
 */
#include "vendor/analyzer_scripts.hpp"

#include <system_error>

#include "core_error/core_error.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core {

void write_analyzer_scripts(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw CoreError::io(error);
  for (const AnalyzerScript& script : analyzer_scripts()) {
    write_file_atomically(directory / script.name, script.content);
  }
}

void extract_analyzer_scripts() {
  try {
    // The refresh does without this call, since it writes only once is_ready() holds.
    prepare_vendor_dir();
    write_analyzer_scripts(vendor_dir() / "analyzer");
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to write scripts: ") + error.what());
  }
}

void refresh_analyzer_scripts() {
  if (!is_ready()) return;
  try {
    write_analyzer_scripts(vendor_dir() / "analyzer");
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to refresh analyzer scripts: ") + error.what());
  }
}

}  // namespace quill::core
