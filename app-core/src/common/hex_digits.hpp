#pragma once

namespace quill::core {

// The value of one ASCII hexadecimal digit of either letter case; -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool is_hex_digit(char c) noexcept {
  return hex_digit_value(c) >= 0;
}

}  // namespace quill::core
