#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_types.hpp"

namespace quill::server {

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), and the two older forms when reading.
std::string format_http_date(std::int64_t unix_seconds);
std::optional<std::int64_t> parse_http_date(std::string_view text);

// Serves an existing file for a GET or HEAD request: Content-Type from `content_type`,
// Accept-Ranges, Last-Modified, Content-Length; 206 for one range, 416 for a range that cannot
// be served or for several ranges (the Range header read as core::read_range_header reads it),
// the whole file when If-Range names another version than the file's Last-Modified; 304 for
// If-Modified-Since not older than the file, 412 for a failed If-Unmodified-Since; 404 with an
// empty body when the file is gone or not readable, 500 (logged "Failed to read file") for any
// other failure. HEAD gets the headers alone.
Response serve_file(const std::filesystem::path& path, std::string_view content_type,
                    const Request& request);

}  // namespace quill::server
