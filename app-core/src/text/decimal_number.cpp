#include "text/decimal_number.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quill::core {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Advances past a run of digits and gives how many there were.
std::size_t skip_digits(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos - start;
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
  // The grammar is checked here because from_chars also takes "inf" and "nan" and refuses "+".
  std::size_t pos = 0;
  std::size_t number_start = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    pos = 1;
    if (text[0] == '+') number_start = 1;
  }
  std::size_t digits = skip_digits(text, pos);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits += skip_digits(text, pos);
  }
  if (digits == 0) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (skip_digits(text, pos) == 0) return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const std::string_view number = text.substr(number_start);
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace quill::core
