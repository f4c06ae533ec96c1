/*
 * Lower-cases UTF-8 in two passes: the text is first decoded into code points, then each is mapped
 * and encoded again. The decoded list is needed because the form of a capital sigma depends on its
 * neighbours on both sides, which is_final_sigma finds by index.
 */
#include "text/case_mapping.hpp"

#include <utf8proc.h>

#include <cstddef>
#include <vector>

namespace quill::core {

namespace {

bool is_cased(utf8proc_int32_t c) {
  const auto category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
         category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  // These are punctuation by category, so the switch above misses them; without them an apostrophe
  // inside a word would end it for the sigma rule.
  switch (c) {
    case 0x0027:
    case 0x002E:
    case 0x003A:
    case 0x00B7:
    case 0x0387:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// The Final_Sigma condition: a cased letter before, none after, case-ignorables skipped.
bool is_final_sigma(const std::vector<utf8proc_int32_t>& text, std::size_t at) {
  bool cased_before = false;
  // The test runs before the decrement, so the scan starts just before `at` and an `at` of 0 skips
  // the loop without wrapping.
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (!is_case_ignorable(text[i])) return !is_cased(text[i]);
  }
  // In "ΣΑΣ" the sigma at index 2 gets here; the one at index 0 has already failed for want of a
  // letter before it.
  return true;
}

void append(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(c, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::vector<utf8proc_int32_t> code_points;
  code_points.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t pos = 0; pos < size;) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &c);
    // Moving on by a single byte keeps the loop advancing and gives each undecodable byte its own
    // U+FFFD.
    if (n <= 0) {
      code_points.push_back(0xFFFD);
      ++pos;
    } else {
      code_points.push_back(c);
      pos += n;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const utf8proc_int32_t c = code_points[i];
    // utf8proc_tolower returns one code point, so this two-character mapping is written out by
    // hand.
    if (c == 0x0130) {
      out += 'i';
      append(out, 0x0307);
    } else if (c == 0x03A3 && is_final_sigma(code_points, i)) {
      append(out, 0x03C2);
    } else {
      append(out, utf8proc_tolower(c));
    }
  }
  return out;
}

}  // namespace quill::core
