#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "media_server/http_server.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// Builds the configured library source; load_active_source_provider outside tests.
using SourceLoader = std::function<std::unique_ptr<SourceProvider>()>;

// Answers "/remote/" + `file_hash_text`: opens the song's stream at its library source with
// the client's Range header and relays the upstream status, media headers and body to the
// client as they arrive, writing the answer on the raw connection. Holds at most 64 KiB of
// the body at a time. Runs on the request's thread for as long as the stream lasts.
void serve_remote_media(HttpExchange& exchange, std::string_view file_hash_text,
                        const SourceLoader& load_source);

// Writes the head of a relayed answer: the status with its standard reason phrase, the
// upstream media headers, "Accept-Ranges" ("bytes" when upstream gave none), the CORS headers
// a media element needs, "X-Content-Type-Options" and "Connection: close".
void write_proxy_response_head(TimedSocket& connection, const RemoteStream& stream,
                               boost::system::error_code& ec);

}  // namespace quill::core
