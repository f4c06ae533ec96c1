#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// Standard-alphabet Base64 (RFC 4648) without trailing '=' characters.
std::string base64_encode_unpadded(std::span<const unsigned char> bytes);

// Decodes unpadded standard Base64. Refuses any '=', any character outside the alphabet
// (line breaks included), a length that leaves a single character over, and a last character
// whose unused low bits are not zero; so every accepted text has exactly one byte string.
std::optional<std::vector<unsigned char>> base64_decode_unpadded(std::string_view text);

}  // namespace quill::core
