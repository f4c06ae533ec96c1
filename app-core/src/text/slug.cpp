#include "text/slug.hpp"

#include <utf8proc.h>

#include "text/case_mapping.hpp"

namespace quill::core {

namespace {

// Letters, numbers and the spacing and non-spacing marks that letters carry in many scripts.
bool is_alphanumeric(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string alphanumeric_slug(std::string_view text) {
  std::string slug;
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t c = -1;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                         static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
    const std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
    if (length > 0 && is_alphanumeric(c)) {
      // One character alone: its own lower-case mapping, without the word-final sigma rule.
      slug += unicode_lower(text.substr(pos, step));
    } else if (!slug.ends_with('-')) {
      slug.push_back('-');
    }
    pos += step;
  }
  const std::size_t begin = slug.find_first_not_of('-');
  if (begin == std::string::npos) return {};
  return slug.substr(begin, slug.find_last_not_of('-') - begin + 1);
}

}  // namespace quill::core
