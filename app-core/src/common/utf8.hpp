#pragma once

#include <string_view>

namespace quill::core {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. Any thread.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quill::core
