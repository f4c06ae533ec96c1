#pragma once

#include <filesystem>
#include <optional>

#include "json/decoder.hpp"
#include "paths/cache_paths.hpp"

namespace quill::core {

// Narrow views of config.json through which the directories are resolved. Each is read on its
// own, so a bad value under one key spoils only the view that reads it. Nothing writes them.

struct DataPathOnlyConfig {
  std::optional<std::filesystem::path> data_path;
};

struct PathsOnlyConfig {
  std::optional<CachePaths> cache_paths;
};

// An object (other keys skipped, a repeated key rejected) or an array of exactly one element.
DataPathOnlyConfig decode_data_path_only_config(json::Decoder& d);
PathsOnlyConfig decode_paths_only_config(json::Decoder& d);

}  // namespace quill::core
