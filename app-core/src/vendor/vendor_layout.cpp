/*
 * Names the places inside the vendor directory and guards its deletion. Preparing the folder puts
 * an owner mark into it while it is still empty, and clearing it later looks for that mark before
 * removing what it holds. The ready marker is a separate file: is_ready() wants it together with
 * the programs and the script, so alone it does not make the toolchain count as complete.
 */
#include "vendor/vendor_layout.hpp"

#include <system_error>

#include "core_error/core_error.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace {

namespace fs = std::filesystem;

// Present in every vendor directory the setup made; its absence protects folders we did not.
constexpr const char* kOwnerMark = ".quillborant-vendor";

bool is_regular(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

}  // namespace

fs::path uv_path() {
  return vendor_dir() / "uv";
}

fs::path vendor_ffmpeg_path() {
  return vendor_dir() / "ffmpeg";
}

fs::path venv_python_path() {
  return vendor_dir() / "venv" / "bin" / "python";
}

bool is_ready() {
  const fs::path vendor = vendor_dir();
  return is_regular(vendor / ".ready") && is_regular(vendor / "ffmpeg") &&
         is_regular(vendor / "venv" / "bin" / "python") &&
         is_regular(vendor / "analyzer" / "analyze.py");
}

void require_toolchain() {
  if (!is_ready()) {
    throw CoreError::not_installed(
        "The analysis toolchain is not installed. Run the setup to install it.");
  }
}

void write_ready_marker() {
  try {
    // Comes before .ready is written: with that file already inside, the folder would no longer be
    // empty and would get no owner mark.
    prepare_vendor_dir();
    write_file_atomically(vendor_dir() / ".ready", "ok");
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to mark ready: ") + error.what());
  }
}

void prepare_vendor_dir() {
  const fs::path vendor = vendor_dir();
  std::error_code error;
  fs::create_directories(vendor, error);
  if (error || !fs::is_empty(vendor, error) || error) return;
  try {
    write_file_atomically(vendor / kOwnerMark,
                          "This folder holds the analysis toolchain of Quillborant. The setup "
                          "deletes and rebuilds it.\n");
  } catch (const CoreError&) {
    // Unmarked, the folder is only never deleted by us.
  }
}

void clear_vendor_dir() {
  const fs::path vendor = vendor_dir();
  const auto fail = [](const std::string& reason) {
    return CoreError::message("Failed to clear vendor directory: " + reason);
  };
  std::error_code error;
  const bool is_folder = fs::is_directory(vendor, error);
  // A missing folder, or a path that runs through a plain file, means there is nothing to delete.
  // Another error, such as a denied permission, must not pass for that.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    throw fail(CoreError::io(error).what());
  }
  if (!is_folder) return;

  const bool marked = fs::exists(vendor / kOwnerMark, error);
  if (error) throw fail(CoreError::io(error).what());
  if (!marked) {
    const bool empty = fs::is_empty(vendor, error);
    if (error) throw fail(CoreError::io(error).what());
    if (!empty) {
      throw fail(display_path(vendor) +
                 " holds files that Quillborant did not put there; choose an empty folder for "
                 "the analysis toolchain");
    }
  }
  // Links are removed as links, so a system program that <vendor>/ffmpeg points to stays.
  fs::remove_all(vendor, error);
  if (error) throw fail(CoreError::io(error).what());
}

}  // namespace quill::core
