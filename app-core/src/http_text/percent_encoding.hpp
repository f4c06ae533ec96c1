#pragma once

#include <string>
#include <string_view>

namespace quill::core {

// '%' and the two upper-case hexadecimal digits of `byte`, appended to `out`.
void append_percent_encoded(std::string& out, unsigned char byte);

// Every byte but the ASCII letters, digits, '-', '.', '_', '~' and the bytes of `kept` written
// as '%' and two upper-case hexadecimal digits; a NUL byte always is.
std::string percent_encode(std::string_view text, std::string_view kept = {});

// A query value as an HTML form writes it: a space becomes '+', the ASCII letters, digits, '-',
// '.' and '_' stay, and every other byte ('~' and '*' among them) is percent-encoded.
std::string form_encode(std::string_view text);

}  // namespace quill::core
