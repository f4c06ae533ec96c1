#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "json/decoder.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Overrides of the four cache directories; an absent field means the default applies.
struct CachePaths {
  std::optional<std::filesystem::path> songs;
  std::optional<std::filesystem::path> videos;
  std::optional<std::filesystem::path> models;
  std::optional<std::filesystem::path> vendor;

  friend bool operator==(const CachePaths&, const CachePaths&) = default;
};

// Always all four keys, in the order songs, videos, models, vendor; absent ones as null.
void encode_cache_paths(json::Encoder& e, const CachePaths& paths);
// An object (missing keys absent, unknown keys skipped) or an array of exactly four.
CachePaths decode_cache_paths(json::Decoder& d);

}  // namespace quill::core
