#pragma once

#include <string_view>

#include "media_server/http_server.hpp"

namespace quill::core {

// Answers "/local/" + `raw_path`: a file inside the media roots, or "kvx://<hash>/<entry>", an
// entry of a song bundle served from inside the bundle file. Both are streamed from the file
// with single byte ranges. Every method is answered alike. Runs on the request's thread.
void serve_local_media(HttpExchange& exchange, std::string_view raw_path);

}  // namespace quill::core
