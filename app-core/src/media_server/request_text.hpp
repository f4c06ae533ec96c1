#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media_server/http_server.hpp"

// Pure readers of the texts of a media request. Any thread.
namespace quill::core {

// The value of the first header named "range" in any letter case.
std::optional<std::string> find_range_header(const HttpHeaderList& headers);

// The text in lower case when it is 1 to 64 ASCII hexadecimal digits.
std::optional<std::string> parse_file_hash_segment(std::string_view text);

// Content type by the extension of the last path component, ASCII letters compared in lower
// case; "application/octet-stream" for none or an unknown one.
std::string_view media_content_type(std::string_view path);

// The extension of the last path component: the text after its last ".", none when there is
// no dot or the only dot is the name's first character.
std::optional<std::string_view> path_extension(std::string_view path);

}  // namespace quill::core
