/*
 * Judges a name by its characters alone, without touching the disk: '_' must stand at index 33 and
 * ".part-" at 34 or later.
 */
#include "analyzer/analyzer_temporaries.hpp"

namespace quill::core {

bool is_analyzer_temporary(std::string_view name) {
  constexpr std::size_t kHashDigits = 32;
  if (name.size() <= kHashDigits + 2 || name[0] != '.' || name[kHashDigits + 1] != '_') {
    return false;
  }
  for (const char c : name.substr(1, kHashDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.find(".part-", kHashDigits + 2) != std::string_view::npos;
}

}  // namespace quill::core
