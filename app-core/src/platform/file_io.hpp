#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// The whole file as bytes; absent when it is missing or cannot be read (a folder included).
std::optional<std::string> read_file(const std::filesystem::path& path);
// The whole file as bytes; throws CoreError (I/O kind, the system's message) when it cannot be
// opened or read.
std::string read_file_or_throw(const std::filesystem::path& path);

// Replaces `target` with `bytes` so that a reader sees the old file or the new one, never a part:
// a unique temporary file beside the target is written, flushed to disk and renamed over it.
// A new file gets `mode` (an existing target's mode is not kept). On failure the temporary file
// is removed, the target is untouched, and CoreError (the system's message) is thrown.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           mode_t mode = 0644);

// Moves a file that cannot be read out of the way, beside itself, as
// "<name>.unreadable-<unix time>" (with ".1", ".2", … when that name is taken), so that what is
// written next cannot destroy what a person may still repair by hand. Returns the new path;
// throws CoreError when the file stays where it is.
std::filesystem::path set_aside_unreadable(const std::filesystem::path& file);

}  // namespace quill::core
