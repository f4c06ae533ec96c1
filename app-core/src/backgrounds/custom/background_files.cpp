/*
 * Decides what may become a custom background and what its managed copy is called. A file name or
 * URL path is cut down to its last component, whose lower-cased extension gives the kind; the kind
 * gives the size limit, and the extension picks the signature that the first bytes must carry.
 * Refusals are thrown as CoreError from one helper, while the signature checks return a bool and
 * leave the wording to their caller. Nothing is kept between calls.
 */
#include "backgrounds/custom/background_files.hpp"

#include <openssl/rand.h>

#include <array>

#include "common/hex_digits.hpp"
#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "paths/directories.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// Wording for the refusal text alone; the lookup goes through kExtensions, so a new extension
// belongs in both.
constexpr std::string_view kSupportedList =
    ".jpg, .jpeg, .png, .webp, .glsl, .frag, .fs, .mp4, .webm";

struct ExtensionRow {
  std::string_view extension;
  CustomBackgroundKind kind;
};

// Extensions stand here in lower case and without the dot, the form background_file_extension
// returns. A new image or video row also needs a branch in the matching signature function, which
// gives false for extensions it does not know.
constexpr std::array<ExtensionRow, 9> kExtensions = {{
    {"jpg", CustomBackgroundKind::Image},
    {"jpeg", CustomBackgroundKind::Image},
    {"png", CustomBackgroundKind::Image},
    {"webp", CustomBackgroundKind::Image},
    {"glsl", CustomBackgroundKind::Shader},
    {"frag", CustomBackgroundKind::Shader},
    {"fs", CustomBackgroundKind::Shader},
    {"mp4", CustomBackgroundKind::Video},
    {"webm", CustomBackgroundKind::Video},
}};

[[noreturn]] void refuse(std::string text) {
  throw CoreError::message(std::move(text));
}

// The last component of a file name or URL path: trailing slashes and "." components are
// ignored; none for "", "." and "..".
std::optional<std::string_view> last_component(std::string_view name) {
  // Repeats because cutting "/." can bare another slash: "clips/a.mp4/./" becomes "clips/a.mp4/.",
  // then "clips/a.mp4", and the result is "a.mp4".
  while (true) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name == ".") return std::nullopt;
    if (name.ends_with("/.")) {
      name.remove_suffix(2);
      continue;
    }
    break;
  }
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

bool starts_with_bytes(std::string_view head, std::string_view signature, std::size_t at = 0) {
  // The size test comes first because substr throws when `at` lies past the end; a head that is
  // too short simply does not match.
  return head.size() >= at + signature.size() && head.substr(at, signature.size()) == signature;
}

}  // namespace

std::string validate_background_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) refuse("background name cannot be empty");
  // Counted in scalar values, not bytes: 80 times "é" is 160 bytes and still passes.
  if (count_scalar_values(trimmed) > kBackgroundNameMaxChars) {
    refuse("background name cannot exceed " + std::to_string(kBackgroundNameMaxChars) +
           " characters");
  }
  return std::string(trimmed);
}

std::string background_file_extension(std::string_view file_name) {
  constexpr std::string_view kNone = "background file needs a supported extension";
  const std::optional<std::string_view> last = last_component(file_name);
  if (!last) refuse(std::string(kNone));
  const std::size_t dot = last->rfind('.');
  // ".png" has no extension: a name whose only dot leads it is all stem.
  if (dot == std::string_view::npos || dot == 0) refuse(std::string(kNone));
  // Text after the last dot, so "Song.Final.MP4" gives "mp4". A name ending in a dot gives an
  // empty extension, which the table lookup then refuses.
  std::string extension(last->substr(dot + 1));
  if (!is_valid_utf8(extension)) refuse(std::string(kNone));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

CustomBackgroundKind background_kind_for_extension(std::string_view file_name) {
  const std::string extension = background_file_extension(file_name);
  for (const ExtensionRow& row : kExtensions) {
    if (row.extension == extension) return row.kind;
  }
  refuse("unsupported background extension ." + extension +
         "; supported: " + std::string(kSupportedList));
}

std::uint64_t background_size_limit(CustomBackgroundKind kind) {
  switch (kind) {
    case CustomBackgroundKind::Image:
      return kImageSizeLimit;
    case CustomBackgroundKind::Shader:
      return kShaderSizeLimit;
    case CustomBackgroundKind::Video:
      return kVideoSizeLimit;
  }
  // Reached only by a value outside the enumeration; the switch names each kind.
  return 0;
}

std::string background_size_message(CustomBackgroundKind kind) {
  // The shader limit is below one MiB, so the shift by 20 used for the others would print 0; for
  // images 26214400 >> 20 gives 25.
  if (kind == CustomBackgroundKind::Shader) return "shader exceeds 256 KiB limit";
  return "background file exceeds " + std::to_string(background_size_limit(kind) >> 20) +
         " MiB limit";
}

bool image_signature_matches(std::string_view extension, std::string_view head) {
  using namespace std::string_view_literals;
  if (extension == "jpg" || extension == "jpeg") return starts_with_bytes(head, "\xFF\xD8\xFF"sv);
  if (extension == "png") return starts_with_bytes(head, "\x89PNG\r\n\x1A\n"sv);
  if (extension == "webp") {
    // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so the two tags are
    // compared separately.
    return head.size() >= 12 && starts_with_bytes(head, "RIFF"sv) &&
           starts_with_bytes(head, "WEBP"sv, 8);
  }
  return false;
}

bool video_signature_matches(std::string_view extension, std::string_view head) {
  using namespace std::string_view_literals;
  // An MP4 file opens with the four-byte size of its first box; the box type follows at offset 4.
  if (extension == "mp4") return starts_with_bytes(head, "ftyp"sv, 4);
  if (extension == "webm") return starts_with_bytes(head, "\x1A\x45\xDF\xA3"sv);
  return false;
}

std::string new_background_id() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes returns 1 on success only. Going on after a failure would use the zeros the array
  // starts with as an id.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    refuse("could not draw a random background id");
  }
  return hex_lower(std::as_bytes(std::span(bytes)));
}

std::filesystem::path backgrounds_dir() {
  return data_dir() / "backgrounds";
}

std::filesystem::path managed_background_file_path(std::string_view file_name) {
  // A slash could lead out of the folder, and a leading one would make operator/ drop the folder
  // altogether. A NUL would end the path early once it is passed to the system as a C string.
  const bool plain = !file_name.empty() && file_name != "." && file_name != ".." &&
                     file_name.find_first_of("/\\") == std::string_view::npos &&
                     file_name.find('\0') == std::string_view::npos;
  if (!plain) refuse("invalid managed background file name");
  return backgrounds_dir() / std::string(file_name);
}

}  // namespace quill::core
