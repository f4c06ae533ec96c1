#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/decoder.hpp"
#include "json/writer.hpp"

namespace quill::core {

// The readers check shapes only: unique ids, 32-digit ids, trimmed names, plain file names and
// selections that point at something are the business of the code that creates and uses them.

// What a custom background shows.
enum class CustomBackgroundKind : std::uint8_t { Image, Shader, Video };

inline constexpr std::array<std::string_view, 3> kCustomBackgroundKindNames = {"image", "shader",
                                                                               "video"};

// Where a custom background's content lies: a file in the data directory's `backgrounds`
// folder, or a web address.
struct ManagedBackgroundFile {
  std::string file_name;
  friend bool operator==(const ManagedBackgroundFile&, const ManagedBackgroundFile&) = default;
};
struct LinkedBackgroundUrl {
  std::string url;
  friend bool operator==(const LinkedBackgroundUrl&, const LinkedBackgroundUrl&) = default;
};
// Tagged by "kind": "managed" or "url", in this order.
using CustomBackgroundSource = std::variant<ManagedBackgroundFile, LinkedBackgroundUrl>;

struct CustomBackground {
  std::string id;
  std::string name;
  CustomBackgroundKind background_type = CustomBackgroundKind::Image;
  CustomBackgroundSource source;

  friend bool operator==(const CustomBackground&, const CustomBackground&) = default;
};

// The background last chosen on the singing screen, tagged by "kind": "built_in_shader",
// "pixabay" (the stock videos) or "custom", in this order.
struct BuiltInShaderSelection {
  std::string id;
  friend bool operator==(const BuiltInShaderSelection&, const BuiltInShaderSelection&) = default;
};
struct PixabaySelection {
  friend bool operator==(const PixabaySelection&, const PixabaySelection&) = default;
};
struct CustomSelection {
  std::string id;  // a CustomBackground's id
  friend bool operator==(const CustomSelection&, const CustomSelection&) = default;
};
using BackgroundSelection = std::variant<BuiltInShaderSelection, PixabaySelection, CustomSelection>;

// The payload of "pixabay-video-downloaded": a stock video saved for `flavor` at `path`, and the
// cached video deleted to make room, if any. Paths as text.
struct PixabayVideoDownloaded {
  std::string flavor;
  std::string path;
  std::optional<std::string> evicted_path;
  friend bool operator==(const PixabayVideoDownloaded&, const PixabayVideoDownloaded&) = default;
};

// Writers never fail. Tagged records put "kind" first, then the variant's own member.
void encode_custom_background(json::Encoder& e, const CustomBackground& background);
void encode_background_selection(json::Encoder& e, const BackgroundSelection& selection);
// All three keys; evicted_path null when nothing was deleted.
void encode_pixabay_video_downloaded(json::Encoder& e, const PixabayVideoDownloaded& event);

// Readers: objects (unknown keys skipped, every field required) or arrays by position; the
// tagged ones as an object with "kind" anywhere or an array led by the variant name.
CustomBackgroundSource decode_custom_background_source(json::Decoder& d);
CustomBackground decode_custom_background(json::Decoder& d);
BackgroundSelection decode_background_selection(json::Decoder& d);

}  // namespace quill::core
