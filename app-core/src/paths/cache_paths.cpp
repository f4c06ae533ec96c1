#include "paths/cache_paths.hpp"

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// Declaration order, which is also the order of the array form and of the written keys.
constexpr auto kCachePaths = json::record("CachePaths",  //
                                          json::field("songs", P::Optional, &CachePaths::songs),
                                          json::field("videos", P::Optional, &CachePaths::videos),
                                          json::field("models", P::Optional, &CachePaths::models),
                                          json::field("vendor", P::Optional, &CachePaths::vendor));

}  // namespace

void encode_cache_paths(json::Encoder& e, const CachePaths& paths) {
  kCachePaths.write(e, paths);
}

CachePaths decode_cache_paths(json::Decoder& d) {
  return kCachePaths.read(d);
}

}  // namespace quill::core
