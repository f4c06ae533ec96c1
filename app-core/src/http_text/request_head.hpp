#pragma once

#include <cstddef>
#include <string_view>

namespace quill::core {

// Where the head of a request ends in `bytes` received so far: the offset just past the blank
// line ("\r\n\r\n"), or npos while it has not come whole.
std::size_t find_request_head_end(std::string_view bytes);

// Whether `bytes` hold a line feed not preceded by a carriage return. A head whose lines end so
// never comes whole by the CRLF rule; a server answers it 400 at once instead of waiting.
bool has_bare_line_feed(std::string_view bytes);

// Whether a line of the head after the request line begins with a space or a tab: a header
// continued on the next line (obsolete line folding), or whitespace before the first header.
// A server refuses either with 400, as two readers of such a head may disagree on its fields.
bool has_folded_line(std::string_view head);

}  // namespace quill::core
