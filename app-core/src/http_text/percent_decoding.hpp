#pragma once

#include <string>
#include <string_view>

namespace quill::core {

// "%" and two hexadecimal digits (either letter case) become that byte; a "%" without two
// digits after it stays as it is, and so does "+". The result may be any bytes.
std::string percent_decode(std::string_view text);

// The decoding of a form-encoded query key or value: "+" is a space, then as percent_decode.
std::string form_decode(std::string_view text);

}  // namespace quill::core
