#include "library_db/search_normalize.hpp"

#include <utf8proc.h>

#include <vector>

#include "library_db/text.hpp"

namespace quill::core {

namespace {

constexpr utf8proc_int32_t kCapitalSigma = 0x03A3;
constexpr utf8proc_int32_t kFinalSigma = 0x03C2;

bool is_cased(utf8proc_int32_t c) {
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return false;
  }
}

// Case_Ignorable: the mark, format, modifier categories and the word-internal punctuation.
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
  switch (c) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00B7: case 0x0387: case 0x05F4:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Capital sigma lower-cases to the final form at the end of a word (the Final_Sigma context of
// the Unicode case mapping): a cased letter before it, none after it, case-ignorables skipped.
bool is_final_sigma(const std::vector<utf8proc_int32_t>& text, std::size_t at) {
  bool cased_before = false;
  for (std::size_t i = at; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  return true;
}

void sql_search_normalize(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(context, "search_normalize takes one text argument", -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  const std::string normalized =
      search_normalize(std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size)));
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

  std::string out;
  out.reserve(text.size());
  utf8proc_uint8_t buffer[4];
  for (std::size_t i = 0; i < decomposed.size(); ++i) {
    const utf8proc_int32_t c = decomposed[i];
    // The only full lower-case mapping longer than one character (U+0130) never gets here: its
    // dot above is a mark and was removed with the other marks.
    const utf8proc_int32_t lower =
        c == kCapitalSigma && is_final_sigma(decomposed, i) ? kFinalSigma : utf8proc_tolower(c);
    const utf8proc_ssize_t n = utf8proc_encode_char(lower, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

int register_search_normalize(sqlite3* db) {
  return sqlite3_create_function_v2(db, "search_normalize", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                    &sql_search_normalize, nullptr, nullptr, nullptr);
}

}  // namespace quill::core
