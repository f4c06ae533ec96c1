#include "library_db/search_normalize.hpp"

#include <utf8proc.h>

#include <vector>

#include "library_db/text.hpp"
#include "text/case_mapping.hpp"

namespace quill::core {

namespace {

void sql_search_normalize(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(context, "search_normalize takes one text argument", -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  const std::string normalized = search_normalize(
      std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size)));
  sqlite3_result_text(context, normalized.data(), static_cast<int>(normalized.size()),
                      SQLITE_TRANSIENT);
}

}  // namespace

std::string search_normalize(std::string_view input) {
  if (input.empty()) return {};
  const std::string text = utf8_lossy(input);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  // NFD with canonical ordering; STRIPMARK drops every character of category Mn, Mc and Me.
  constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK);
  std::vector<utf8proc_int32_t> decomposed(text.size() + 16);
  utf8proc_ssize_t count = utf8proc_decompose(bytes, length, decomposed.data(),
                                              static_cast<utf8proc_ssize_t>(decomposed.size()),
                                              options);
  if (count > static_cast<utf8proc_ssize_t>(decomposed.size())) {
    decomposed.resize(static_cast<std::size_t>(count));
    count = utf8proc_decompose(bytes, length, decomposed.data(), count, options);
  }
  if (count < 0) return text;  // cannot happen on valid UTF-8
  decomposed.resize(static_cast<std::size_t>(count));

  std::string stripped;
  stripped.reserve(text.size());
  utf8proc_uint8_t buffer[4];
  for (const utf8proc_int32_t c : decomposed) {
    const utf8proc_ssize_t n = utf8proc_encode_char(c, buffer);
    stripped.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  // Lower-cased after the marks are gone, so that U+0130 gives a plain "i" and the end of a
  // word is judged on the text that is compared.
  return unicode_lower(stripped);
}

int register_search_normalize(sqlite3* db) {
  return sqlite3_create_function_v2(db, "search_normalize", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    &sql_search_normalize, nullptr, nullptr, nullptr);
}

}  // namespace quill::core
