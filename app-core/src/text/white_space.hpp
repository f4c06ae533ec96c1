#pragma once

#include <string_view>
#include <vector>

namespace quill::core {

// True for the 25 code points with the Unicode White_Space property (tabs, line breaks, the
// blank, NEL, no-break and typographic spaces, line and paragraph separators). U+FEFF is not
// one of them.
bool is_unicode_white_space(char32_t code_point) noexcept;

// The text without White_Space characters at either end. Ill-formed UTF-8 bytes count as
// ordinary characters and are kept.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;
// The same at one end only.
std::string_view trim_start_unicode_white_space(std::string_view text) noexcept;
std::string_view trim_end_unicode_white_space(std::string_view text) noexcept;

// The non-empty pieces between runs of White_Space characters, in order.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

}  // namespace quill::core
