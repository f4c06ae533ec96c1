#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backgrounds/background_records.hpp"

namespace quill::core {

// The rules shared by managed and linked backgrounds: display names, file extensions and the
// kinds they give, content signatures, identifiers and where managed files lie. Every failure is
// a CoreError (message kind) whose text is shown to the user unchanged. Pure functions unless
// said otherwise; any thread.

inline constexpr std::size_t kBackgroundNameMaxChars = 80;
inline constexpr std::uint64_t kImageSizeLimit = std::uint64_t{25} << 20;
inline constexpr std::uint64_t kVideoSizeLimit = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kShaderSizeLimit = std::uint64_t{256} << 10;
// The first bytes of a file that the content checks read: the shader limit and one byte.
inline constexpr std::size_t kBackgroundHeadBytes = kShaderSizeLimit + 1;

// The trimmed name (Unicode White_Space removed at both ends), 1 to 80 Unicode scalar values.
// "background name cannot be empty", "background name cannot exceed 80 characters".
std::string validate_background_name(std::string_view name);

// The lower-cased extension of the last component of a file name (or of a URL path, whose
// trailing slashes are ignored). "background file needs a supported extension" when it has none
// (no dot, only a leading dot, "..") or the extension is not UTF-8.
std::string background_file_extension(std::string_view file_name);

// The kind for the extension of a file name; "unsupported background extension .<ext>;
// supported: .jpg, .jpeg, .png, .webp, .glsl, .frag, .fs, .mp4, .webm" for an unknown one.
CustomBackgroundKind background_kind_for_extension(std::string_view file_name);

// The size a file of this kind may have, in bytes.
std::uint64_t background_size_limit(CustomBackgroundKind kind);
// "background file exceeds 25 MiB limit", "… 1024 MiB limit" or "shader exceeds 256 KiB limit".
std::string background_size_message(CustomBackgroundKind kind);

// True when `head` begins with the signature of that extension's row (jpg, jpeg, png, webp;
// mp4, webm); an extension of another kind gives false.
bool image_signature_matches(std::string_view extension, std::string_view head);
bool video_signature_matches(std::string_view extension, std::string_view head);

// 32 lower-case hexadecimal digits of a random 128-bit number from the system's random source.
std::string new_background_id();

// <data_dir>/backgrounds. Reads config.json.
std::filesystem::path backgrounds_dir();

// The full path of a managed file after checking that the stored name is one plain path
// component (not empty, ".", "..", and without "/" or "\"); "invalid managed background file
// name" otherwise. Reads config.json.
std::filesystem::path managed_background_file_path(std::string_view file_name);

}  // namespace quill::core
