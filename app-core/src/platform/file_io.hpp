#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace quill::core {

// The whole file as bytes; absent when it is missing or cannot be read (a folder included).
std::optional<std::string> read_file(const std::filesystem::path& path);
// The whole file as bytes; throws CoreError (I/O kind, the system's message) when it cannot be
// opened or read.
std::string read_file_or_throw(const std::filesystem::path& path);

// Opens a file for reading only when it is a regular file (links followed). A FIFO, device,
// socket or folder is refused without blocking: opening a FIFO waits for a writer, and reading a
// device may never end. Throws CoreError (I/O kind): the system's message, or "not a regular
// file". With `info`, it holds what the check looked at (fstat of the opened file).
UniqueFd open_regular_file(const std::filesystem::path& path, struct stat* info = nullptr);

// What happens to the permission bits of a file that write_file_atomically replaces.
enum class ExistingMode {
  Keep,   // the file keeps its own bits, so that a user's chmod survives the next save
  Reset,  // the file gets `mode` again, for files whose bits we always decide (credentials)
};

// Replaces `target` with `bytes` so that a reader sees the old file or the new one, never a part:
// a unique temporary file "<name>.tmp-XXXXXX" beside the target is written, flushed to disk and
// renamed over it, and the folder is flushed after the rename. A symbolic link is written
// through: the file it leads to is replaced and the link stays. A new file gets `mode`; an
// existing one is treated as `existing` says. Temporaries of the same target left behind by a
// writer that died are removed when an existing target is written again. On failure the
// temporary file is removed, the target is untouched, and CoreError (the system's message) is
// thrown.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           mode_t mode = 0644, ExistingMode existing = ExistingMode::Keep);
// The same, with the file made of `parts` one after the other, none of them copied.
void write_file_atomically(const std::filesystem::path& target,
                           std::span<const std::string_view> parts, mode_t mode = 0644,
                           ExistingMode existing = ExistingMode::Keep);

// Removes from `folder` the temporaries ("<name>.tmp-XXXXXX") of the two writers above that a
// kill or a power loss cut short; every living writer holds its own. For folders of files that
// are written once and never again (covers), whose temporaries no later write of the same
// target would sweep. Any thread.
void remove_stale_saved_file_temporaries(const std::filesystem::path& folder);
// Whether `name` is such a temporary's.
bool is_saved_file_temporary(std::string_view name);

// Creates `target` holding `bytes` with `mode`, only when no file of that name exists: a reader
// never sees it partly written, and of two processes creating it at once exactly one succeeds.
// Returns false when the name was taken (before or meanwhile); throws CoreError on any other
// failure, leaving nothing behind.
bool create_file_exclusively(const std::filesystem::path& target, std::string_view bytes,
                             mode_t mode);

// Moves a file that cannot be read out of the way, beside itself, as
// "<name>.unreadable-<unix time>" (with ".1", ".2", … when that name is taken), so that what is
// written next cannot destroy what a person may still repair by hand. Returns the new path;
// throws CoreError when the file stays where it is.
std::filesystem::path set_aside_unreadable(const std::filesystem::path& file);

}  // namespace quill::core
