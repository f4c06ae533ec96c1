/*
 * Decodes two one-key views of config.json, each through a constant record that ties the key to
 * its member.
 */
#include "paths/config_views.hpp"

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

constexpr auto kDataPathOnly = json::record(
    "DataPathOnlyConfig", json::field("data_path", P::Optional, &DataPathOnlyConfig::data_path));

// The nested value goes through decode_cache_paths, so it may itself be an array of four.
constexpr auto kPathsOnly = json::record(
    "PathsOnlyConfig", json::field("cache_paths", P::Optional, &PathsOnlyConfig::cache_paths,
                                   json::codec::reader(decode_cache_paths)));

}  // namespace

DataPathOnlyConfig decode_data_path_only_config(json::Decoder& d) {
  return kDataPathOnly.read(d);
}

PathsOnlyConfig decode_paths_only_config(json::Decoder& d) {
  // A json::Error from one bad override makes read_view drop all four.
  return kPathsOnly.read(d);
}

}  // namespace quill::core
