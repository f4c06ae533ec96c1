#include "paths/cache_paths.hpp"

#include "json/fields.hpp"

namespace quill::core {

namespace {

// Declaration order, which is also the order of the array form and of the written keys.
constexpr std::optional<std::filesystem::path> CachePaths::*kMembers[] = {
    &CachePaths::songs, &CachePaths::videos, &CachePaths::models, &CachePaths::vendor};

constexpr json::Field kFields[] = {
    {"songs", json::Presence::Optional},
    {"videos", json::Presence::Optional},
    {"models", json::Presence::Optional},
    {"vendor", json::Presence::Optional},
};

}  // namespace

void encode_cache_paths(json::Encoder& e, const CachePaths& paths) {
  e.begin_object();
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    e.key(kFields[i].name);
    e.optional_path(paths.*kMembers[i]);
  }
  e.end_object();
}

CachePaths decode_cache_paths(json::Decoder& d) {
  CachePaths out;
  json::read_record(d, json::RecordShape{"CachePaths", kFields},
                    [&](std::size_t i, json::Decoder& field) {
                      out.*kMembers[i] = json::read_optional(field, json::read_path);
                    });
  return out;
}

}  // namespace quill::core
