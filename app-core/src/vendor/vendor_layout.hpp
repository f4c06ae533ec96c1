#pragma once

#include <filesystem>

namespace quill::core {

// The vendor directory's entries. Every function resolves vendor_dir() afresh, so a vendor
// folder moved through the settings is the one used. Any thread.

// <vendor>/uv, the package manager.
std::filesystem::path uv_path();
// <vendor>/ffmpeg, the ffmpeg that the rest of the system runs.
std::filesystem::path vendor_ffmpeg_path();
// <vendor>/venv/bin/python, the interpreter the analyzer runs in.
std::filesystem::path venv_python_path();

// Whether the toolchain is complete: .ready, ffmpeg, the venv interpreter and
// analyzer/analyze.py are regular files (links followed). A folder in one of these places, a
// dangling link or an unreadable path counts as missing. Never fails.
bool is_ready();

// For the actions that need the analyzer: throws CoreError::not_installed "The analysis
// toolchain is not installed. Run the setup to install it." when is_ready() is false.
void require_toolchain();

// Writes "ok" to <vendor>/.ready; throws CoreError "Failed to mark ready: {}".
void write_ready_marker();

// Creates the vendor directory when it is missing and marks it as ours, and marks an existing
// empty one. A folder that already holds other files stays unmarked, so clear_vendor_dir will
// not delete it. Best effort: a failure shows in the step that needs the folder.
void prepare_vendor_dir();

// Deletes the vendor directory with everything in it when it is ours: it holds our mark or is
// empty. A folder holding anything else (a user's folder that a setting happens to name) is
// left alone and the call fails. Nothing happens when the folder does not exist. Throws
// CoreError "Failed to clear vendor directory: {}".
void clear_vendor_dir();

}  // namespace quill::core
