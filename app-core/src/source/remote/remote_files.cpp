/*
 * Builds the names under which a remote song's media and cover live in the songs cache, and writes
 * the covers. A media file is named by a hash the caller supplies, a cover by the hash of its own
 * bytes, with an extension read from its signature and not from the server. No state is kept
 * between calls except the files on disk.
 */
#include "source/remote/remote_files.hpp"

#include "blake3/blake3.hpp"
#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "text/white_space.hpp"

namespace quill::core {

bool is_safe_extension(std::string_view container) noexcept {
  if (container.empty() || container.size() > 16) return false;
  for (const char c : container) {
    // Plain ranges do not depend on the locale, and a byte above 0x7F matches none of them.
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::filesystem::path remote_source_file_path(const std::filesystem::path& songs_cache_dir,
                                              std::string_view file_hash,
                                              const std::optional<std::string>& container) {
  const std::filesystem::path folder = songs_cache_dir / "sources";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // "mp3" gives <hash>.mp3, while "tar.gz" fails on its dot and gives <hash>.bin.
  const std::string extension = container && is_safe_extension(*container) ? *container : "bin";
  return folder / (std::string(file_hash) + "." + extension);
}

std::string non_blank_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (text) {
    const std::string_view trimmed = trim_unicode_white_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

std::optional<std::string_view> image_extension(std::string_view bytes) noexcept {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "png";
  // RIFF also starts other formats such as WAV, so the tag at offset 8 decides; bytes 4 to 7 hold
  // a length that varies. The size check comes first because substr throws past the end, which
  // would terminate a noexcept function.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "webp";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> keep_cover(const std::filesystem::path& songs_cache_dir,
                                                std::string_view bytes) {
  const std::optional<std::string_view> extension = image_extension(bytes);
  if (!extension || bytes.size() > kCoverByteLimit) return std::nullopt;
  const std::filesystem::path path =
      songs_cache_dir / (hex_prefix_32(blake3_hash(bytes)) + "_cover." + std::string(*extension));
  std::error_code ec;
  // The status is that of the name itself, so a link counts as present even when its target is
  // gone.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  try {
    // Two writers of one name write the same bytes: whichever comes first stays.
    create_file_exclusively(path, bytes, 0644);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  return path;
}

bool is_existing_file(const std::optional<std::filesystem::path>& path) {
  return path && is_existing_file(*path);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A lookup that fails gives false instead of throwing; links are followed.
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace quill::core
