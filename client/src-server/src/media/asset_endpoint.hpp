#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "http/http_types.hpp"

namespace quill::server {

struct AssetQuery {
  std::string path;
  bool download = false;
};

// Form decoding ("+" is a space, %XX a byte). A missing `path`, a key given twice or a
// `download` other than "true" or "false" gives the error text.
std::variant<AssetQuery, std::string> parse_asset_query(std::string_view raw_query);

inline constexpr std::string_view kAssetRefusedText = "media path not found or outside media roots";

// GET or HEAD /api/asset: 400 for a bad query; the one 404 for a download, a path that is no
// cover picture, or one outside the media roots; otherwise the file, privately cacheable for
// five minutes and never sniffed.
Response handle_asset_request(const Request& request, std::string_view raw_query);

}  // namespace quill::server
