#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media_http/http_agent.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// Refuses a value that holds a control character (tabs included) or DEL, so that nothing a
// server or a setting hands over can end a header line or smuggle another one in. Throws
// CoreError (Message).
void check_header_value(std::string_view value);

// The Range header to pass on to a server: one or more byte ranges ("bytes=0-", "bytes=5-9",
// "bytes=-500", separated by commas) of decimal numbers. None for anything else, which the
// server would have to ignore anyway, so that the whole file is asked for.
std::optional<std::string> checked_range(const std::optional<std::string>& range);

// Whether the answer's content type says it is a message (JSON, XML, HTML or any text) rather
// than media or an image.
bool is_message_answer(const HttpAgentResponse& response);

// Refuses an answer whose content type says it is a message rather than media or an image
// (JSON, XML, HTML or any text), such as a Subsonic error sent with status 200. Throws CoreError
// (Message).
void check_binary_answer(const HttpAgentResponse& response);

// The whole body of a cover image: a binary answer of at most kCoverByteLimit bytes that is not
// empty. Throws CoreError.
std::string read_cover_body(HttpAgentResponse& response);

// Saves a media file's body into `destination` (see save_body): a binary answer, not empty, of
// the length it announced. Throws CoreError.
void save_media_body(HttpAgentResponse& response, const std::filesystem::path& destination);

// The answer of a ranged video request as the media server relays it: status, the headers it
// passes on (each only when it is visible ASCII) and the body, read as the caller pulls it.
RemoteStream remote_stream(HttpAgentResponse response);

}  // namespace quill::core
