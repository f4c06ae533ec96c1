#pragma once

#include <string_view>

#include "media_server/http_server.hpp"

// The answer forms shared by the media server's routes. Every answer built here carries the
// four CORS headers after its own, so that the page's media elements and fetches may read it.
namespace quill::core {

// Appends the CORS headers to `headers`.
void add_cors_headers(HttpHeaderList& headers);

// `body` as "text/plain; charset=UTF-8" with `status`, then the CORS headers after `extra`.
void answer_text(HttpExchange& exchange, unsigned status, std::string_view body,
                 HttpHeaderList extra = {});

// 500 "server error: " and the name of the step that failed.
void answer_server_error(HttpExchange& exchange, std::string_view step);

}  // namespace quill::core
