#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quill::core {

// Whether a container named by a server can be a file-name extension: 1 to 16 ASCII letters and
// digits, so that it can never lead out of the folder or hide another name.
bool is_safe_extension(std::string_view container) noexcept;

// Where the media file of a remote song lives: <songs cache>/sources/<file hash>.<container>,
// "bin" standing in for a container that is missing or not a safe extension. The sources folder
// is created when missing; a failure is left to the write into it. `file_hash` is ours (from the
// item id), never a server's text. Any thread.
std::filesystem::path remote_source_file_path(const std::filesystem::path& songs_cache_dir,
                                              std::string_view file_hash,
                                              const std::optional<std::string>& container);

// The text trimmed of Unicode white space when something is left, else `fallback`.
std::string non_blank_or(const std::optional<std::string>& text, std::string_view fallback);

// Most bytes a cover image may have.
inline constexpr std::size_t kCoverByteLimit = 20 * 1024 * 1024;

// The file-name extension of an image by its first bytes ("jpg", "png" or "webp"); none for
// anything else.
std::optional<std::string_view> image_extension(std::string_view bytes) noexcept;

// Keeps cover image bytes as <songs cache>/<first 32 hex digits of their BLAKE3>_cover.<format>,
// named by the image's real format, so that songs with the same image share one file; an
// existing file of that name is left as it is. None for bytes that are empty, over
// kCoverByteLimit or no JPEG, PNG or WebP image, and for a failed write. Any thread.
std::optional<std::filesystem::path> keep_cover(const std::filesystem::path& songs_cache_dir,
                                                std::string_view bytes);

// Whether `path` is set and names an existing regular file.
bool is_existing_file(const std::optional<std::filesystem::path>& path);
bool is_existing_file(const std::filesystem::path& path);

}  // namespace quill::core
