#pragma once

#include <filesystem>
#include <string_view>

namespace quill::core {

// "<first 32 hex digits of the picture's BLAKE3>_cover.jpg" in the songs cache: equal pictures
// share one file, whatever their image format.
std::filesystem::path cover_path(const std::filesystem::path& songs_cache_dir,
                                 std::string_view picture);

// Stores the picture under cover_path unless that file already exists (an existing file is
// neither rewritten nor compared) and returns the path. The bytes go to a temporary file
// beside it first, so nobody, not even a second probe storing the same picture at the same
// time, ever sees a partial cover. Throws CoreError (I/O kind) when it cannot be written.
// Any thread.
std::filesystem::path store_cover(const std::filesystem::path& songs_cache_dir,
                                  std::string_view picture);

}  // namespace quill::core
