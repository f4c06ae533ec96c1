#include "library_db/store/search_normalize.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/store/text.hpp"
#include "text/case_mapping.hpp"

namespace quill::core {

namespace {

// An ASCII character is its own canonical decomposition and no combining mark, and its full
// lower-case mapping is itself with A-Z taken to a-z: for ASCII the whole normalisation reduces
// to that. Most characters of library texts are ASCII.
void append_ascii_lower(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + text.size());
  char* to = out.data() + start;
  for (const char c : text) *to++ = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Final sigma (U+03C2) as the medial one (U+03C3). The lower-case mapping gives the final form
// at the end of a word, so a search word typed in capitals ("ΟΔΥΣ") would end in it and miss
// the longer word ("Οδυσσέας") that holds a medial sigma there; folded, both sides agree. In
// UTF-8 the bytes CF 82 are that character and nothing else.
std::string fold_final_sigma(std::string text) {
  for (std::size_t at = text.find("\xCF\x82"); at != std::string::npos;
       at = text.find("\xCF\x82", at + 2)) {
    text[at + 1] = '\x83';
  }
  return text;
}

// The normalisation of any text: decomposition without marks, then the lower-case mapping,
// with final sigma folded.
std::string normalize_unicode(std::string_view input) {
  const std::string text = utf8_lossy(input);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  // NFD with canonical ordering; STRIPMARK drops every character of category Mn, Mc and Me.
  constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK);
  std::vector<utf8proc_int32_t> decomposed(text.size() + 16);
  utf8proc_ssize_t count = utf8proc_decompose(
      bytes, length, decomposed.data(), static_cast<utf8proc_ssize_t>(decomposed.size()), options);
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
  // Lower-cased after the marks are gone, so that U+0130 gives a plain "i".
  return fold_final_sigma(unicode_lower(stripped));
}

// What one code point turns into: its decomposition without marks, lower-cased. `contextual`
// marks the few whose result may depend on the text around them, which the code-point road
// leaves to normalize_unicode: U+0130 (a special lower case), characters that canonical ordering
// would move (combining class other than 0, should any survive the mark removal) and the surrogate
// range.
struct CodePointForm {
  bool contextual = true;
  std::uint8_t size = 0;
  char bytes[14] = {};
};

CodePointForm form_of(char32_t c) {
  CodePointForm form;
  if (c >= 0xD800 && c <= 0xDFFF) return form;
  constexpr auto options = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK);
  utf8proc_int32_t parts[32];
  int boundclass = UTF8PROC_BOUNDCLASS_START;
  const utf8proc_ssize_t count =
      utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 32, options, &boundclass);
  if (count < 0 || count > 32) return form;
  for (utf8proc_ssize_t i = 0; i < count; ++i) {
    const utf8proc_int32_t part = parts[i];
    if (part == 0x0130 || utf8proc_get_property(part)->combining_class != 0) {
      return form;
    }
  }
  utf8proc_uint8_t encoded[4];
  const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), encoded);
  const std::string text = normalize_unicode(
      std::string_view(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)));
  if (text.size() > sizeof(form.bytes)) return form;
  form.contextual = false;
  form.size = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), form.bytes);
  return form;
}

// The forms of all code points, computed 256 at a time when a text first needs one of them.
// Pages are published once and never change; any thread.
class CodePointForms {
 public:
  const CodePointForm& at(char32_t c) {
    const std::size_t index = c >> 8;
    const Page* page = pages_[index].load(std::memory_order_acquire);
    if (page == nullptr) page = fill(index);
    return (*page)[c & 0xFF];
  }

 private:
  using Page = std::array<CodePointForm, 256>;

  const Page* fill(std::size_t index) {
    const std::lock_guard lock(mutex_);
    if (const Page* page = pages_[index].load(std::memory_order_acquire)) return page;
    auto page = std::make_unique<Page>();
    for (char32_t low = 0; low < 256; ++low) {
      (*page)[low] = form_of(static_cast<char32_t>(index << 8) | low);
    }
    const Page* filled = owned_.emplace_back(std::move(page)).get();
    pages_[index].store(filled, std::memory_order_release);
    return filled;
  }

  std::array<std::atomic<const Page*>, 0x110000 / 256> pages_{};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Page>> owned_;
};

CodePointForms& code_point_forms() {
  static CodePointForms forms;
  return forms;
}

// The next code point of well-formed UTF-8 at `at`, with its length; false for anything else.
bool next_code_point(std::string_view text, std::size_t at, char32_t& c, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
      (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return false;
  }
  c = value;
  return true;
}

// normalize_unicode one code point at a time. Canonical decomposition and mark removal work on
// each character alone, and so does the lower-case mapping apart from the contextual cases
// above; only canonical ordering looks at neighbours, and it moves only characters of a
// combining class other than 0, which mark removal drops (form_of leaves any that would stay
// to normalize_unicode). The text is thus the concatenation of the forms of its characters.
// Gives false, with `out` unusable, for ill-formed UTF-8 or a contextual character:
// normalize_unicode decides those texts.
bool normalize_by_code_points(std::string_view text, std::string& out) {
  out.clear();
  CodePointForms& forms = code_point_forms();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t ascii_end = at;
    while (ascii_end < text.size() && static_cast<unsigned char>(text[ascii_end]) < 0x80) {
      ++ascii_end;
    }
    if (ascii_end > at) {
      append_ascii_lower(text.substr(at, ascii_end - at), out);
      at = ascii_end;
      if (at == text.size()) break;
    }
    char32_t code_point = 0;
    std::size_t length = 0;
    if (!next_code_point(text, at, code_point, length)) return false;
    const CodePointForm& form = forms.at(code_point);
    if (form.contextual) return false;
    out.append(form.bytes, form.size);
    at += length;
  }
  return true;
}

// search_normalize into `out`.
void normalize_into(std::string_view text, std::string& out) {
  if (!normalize_by_code_points(text, out)) out = normalize_unicode(text);
}

void sql_search_normalize(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(context, "search_normalize takes one text argument", -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int size = sqlite3_value_bytes(argv[0]);
  // SQLite copies the result (SQLITE_TRANSIENT), so one buffer per thread serves every call.
  thread_local std::string result;
  normalize_into(std::string_view(text != nullptr ? text : "", static_cast<std::size_t>(size)),
                 result);
  sqlite3_result_text(context, result.data(), static_cast<int>(result.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string search_normalize(std::string_view input) {
  std::string result;
  normalize_into(input, result);
  return result;
}

void search_normalize(std::string_view text, std::string& out) {
  normalize_into(text, out);
}

int register_search_normalize(sqlite3* db) {
  return sqlite3_create_function_v2(db, "search_normalize", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, &sql_search_normalize, nullptr, nullptr, nullptr);
}

}  // namespace quill::core
