/*
 * Reads JSON text in one forward pass, either piece by piece for a caller that knows the shape it
 * wants or as a whole into a Value tree. A single cursor, pos_, moves over the text: peek() names
 * the kind of the next value without consuming it, and the matching read or begin call then relies
 * on that answer. Containers run as begin, repeated next, end, with the stack of first-item flags
 * and the remaining depth kept in step. Syntax errors carry a line and column worked out from the
 * cursor only when one is raised.
 */
#include "json/text_decoder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/hex_digits.hpp"
#include "common/utf8.hpp"
#include "json/format.hpp"

namespace quill::json {

namespace {

constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a plain run inside a string: the quote, the backslash, control characters
// and the lead bytes of multi-byte sequences (validated on the slow path).
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  // The range takes in continuation bytes too, so a stray one also leaves the plain run and is
  // refused by the sequence check.
  for (int c = 0x80; c < 0x100; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Callers must pass a code point up to 0x10FFFF that is not a surrogate, since nothing is checked
// here; parse_escape sorts surrogates out first. For example 0xE9 takes the two-byte branch: 0xC0
// | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0.
std::size_t utf8_sequence_length(std::string_view bytes) {
  // Lengths are tried from short to long, so the first match is a single character and not a
  // character with plain bytes behind it. ASCII never gets here, hence the start at 2. A sequence
  // cut off by the end of the text matches no length and yields 0.
  for (std::size_t length = 2; length <= 4 && length <= bytes.size(); ++length) {
    if (core::is_valid_utf8(bytes.substr(0, length))) return length;
  }
  return 0;
}

// Whether the digits of a number, before its exponent, are all zeros.
bool zero_significand(std::string_view number) {
  for (const char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// Decides whether a number that from_chars found out of range overflows (true) or underflows,
// from its decimal exponent: digits before the point, leading zeros after it, and the exponent.
bool overflows(std::string_view number) {
  // The value is 0.d... times ten to the power of magnitude, where d is the first nonzero digit.
  // "123e400" gives 3 + 400 = 403, an overflow; "0.001e-400" gives -2 - 400 = -402, an underflow.
  std::size_t i = 0;
  if (number[i] == '-') ++i;
  long long magnitude = 0;
  bool seen_nonzero = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (seen_nonzero) continue;
      if (number[i] != '0') {
        seen_nonzero = true;
      } else {
        --magnitude;
      }
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (number[i] == '+' || number[i] == '-') negative = number[i++] == '-';
    long long exponent = 0;
    for (; i < number.size(); ++i) {
      // The cap keeps a long exponent from overflowing the arithmetic while leaving its sign
      // decisive.
      exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    }
    magnitude += negative ? -exponent : exponent;
  }
  // Comparing with zero is enough because only numbers already found out of range are passed in,
  // and those lie far from 1 on either side.
  return magnitude > 0;
}

}  // namespace

TextDecoder::TextDecoder(std::string_view text) : text_(text) {}

// --- positions and errors ---

Error TextDecoder::error_at(std::string message, std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error(std::move(message), line, index - line_start);
}

Error TextDecoder::error(std::string message) const {
  return error_at(std::move(message), pos_);
}

// For errors at a byte that was looked at but not consumed: it is counted as read, so that the
// column matches what error() gives after consuming it. At the end of the text there is no such
// byte, hence the clamp.
Error TextDecoder::peek_error(std::string message) const {
  return error_at(std::move(message), std::min(text_.size(), pos_ + 1));
}

// An error that already has a position keeps it; one raised without a position gets the current
// cursor.
Error TextDecoder::locate(const Error& e) const {
  return e.has_position() ? e : error(e.message());
}

// Uses the place remembered by next_key, as the cursor has since passed the colon. Reading a
// nested object overwrites key_end_, so this has to be called before the member's value is read.
Error TextDecoder::duplicate_field(std::string_view key) const {
  return error_at(duplicate_field_message(key), key_end_);
}

Error TextDecoder::syntax_error_at_value() {
  return skip_whitespace() < 0 ? peek_error("EOF while parsing a value")
                               : peek_error("expected value");
}

// Stops at the next significant byte without consuming it. The byte is returned as 0 to 255, so
// that 0xFF cannot be confused with the -1 for the end of the text.
int TextDecoder::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!is_space(c)) return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

void TextDecoder::finish() {
  if (skip_whitespace() >= 0) throw peek_error("trailing characters");
}

// The counter is restored before throwing, so a refused container leaves it balanced. A starting
// value of n lets n - 1 containers be open at once. Each successful call must be matched by an
// increment when the container closes.
void TextDecoder::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    throw peek_error("recursion limit exceeded");
  }
}

// --- scalars ---

Kind TextDecoder::peek() {
  // The first byte alone decides. "nope" is reported as Null and fails only when read_null
  // compares the remaining letters.
  switch (skip_whitespace()) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      return Kind::Invalid;
  }
}

// The differing byte is consumed before the throw, so the error position includes it.
void TextDecoder::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) throw error("EOF while parsing a value");
    if (text_[pos_++] != expected) throw error("expected ident");
  }
}

// Requires that peek() returned Null: the first letter is stepped over unchecked.
void TextDecoder::read_null() {
  skip_whitespace();
  ++pos_;
  parse_ident("ull");
}

bool TextDecoder::read_bool() {
  // Anything other than 't' is taken for the start of "false", so peek() must have returned Bool.
  const bool value = skip_whitespace() == 't';
  ++pos_;
  parse_ident(value ? "rue" : "alse");
  return value;
}

Number TextDecoder::read_number() {
  skip_whitespace();
  return parse_number();
}

// The cursor must be at a minus sign or a digit. The JSON grammar is checked by hand first,
// because from_chars also accepts forms that JSON forbids, such as "01" or "1."; only the span
// that passed is converted.
Number TextDecoder::parse_number() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (at_end()) throw error("EOF while parsing a value");
  const char first = text_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone before the point or exponent, so "01" is refused while "0.1"
    // and "0e1" go on.
    if (!at_end() && is_digit(text_[pos_])) throw peek_error("invalid number");
  } else if (is_digit(first)) {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  } else {
    throw error("invalid number");
  }
  bool is_float = false;
  if (!at_end() && text_[pos_] == '.') {
    ++pos_;
    if (at_end()) throw peek_error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) throw peek_error("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    bool negative_exponent = false;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative_exponent = text_[pos_++] == '-';
    }
    if (at_end()) throw error("EOF while parsing a value");
    if (!is_digit(text_[pos_])) {
      ++pos_;
      throw error("invalid number");
    }
    // The exponent is counted in 32 bits. Reading stops at the digit that takes it beyond: a
    // number of zero or with a negative exponent is then zero, any other too large.
    std::int64_t exponent = 0;
    while (!at_end() && is_digit(text_[pos_])) {
      // Before this step the exponent is at most 2147483647, so the result is at most 21474836479
      // and fits in 64 bits.
      exponent = exponent * 10 + (text_[pos_++] - '0');
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        // The substring includes exponent digits, but zero_significand stops at the 'e'. So
        // "0e99999999999" becomes zero and "1e99999999999" is an error.
        if (!negative_exponent && !zero_significand(text_.substr(start, pos_ - start))) {
          throw error("number out of range");
        }
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
        Number zero;
        zero.type = Number::Type::Float;
        zero.f = negative ? -0.0 : 0.0;
        return zero;
      }
    }
    is_float = true;
  }

  const std::string_view number = text_.substr(start, pos_ - start);
  const char* const begin = number.data();
  const char* const end = begin + number.size();
  Number result;
  // Integers keep full precision where 64 bits allow: 12 is stored unsigned and -5 signed, while
  // 18446744073709551616, one past the unsigned range, drops through to the float conversion. Zero
  // is excluded on the signed path because an integer cannot hold the sign of "-0".
  if (!is_float) {
    if (!negative) {
      if (std::from_chars(begin, end, result.u).ec == std::errc()) return result;
    } else if (std::from_chars(begin, end, result.i).ec == std::errc() && result.i != 0) {
      result.type = Number::Type::Int;
      return result;
    }
    // Beyond 64 bits, or "-0": a float.
  }
  result.type = Number::Type::Float;
  const auto [ptr, ec] = std::from_chars(begin, end, result.f);
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports the same code for too large and too small, so the text has to be
    // examined: "1e400" is an error, "1e-400" becomes zero with its sign kept.
    if (overflows(number)) throw error("number out of range");
    result.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != end || !std::isfinite(result.f)) {
    throw error("number out of range");
  }
  return result;
}

std::string TextDecoder::read_string() {
  skip_whitespace();
  // Steps over the opening quote unchecked; peek() must have returned String.
  ++pos_;
  std::string out;
  parse_string_into(out);
  return out;
}

// Starts just behind the opening quote and ends just behind the closing one. Decoded bytes are
// appended, so a caller that reuses a buffer must clear it first. Plain runs are copied in one go,
// and each turn of the loop then deals with the one byte that stopped the run.
void TextDecoder::parse_string_into(std::string& out) {
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size() && !kStringStop[static_cast<unsigned char>(text_[pos_])]) ++pos_;
    out.append(text_.data() + run, pos_ - run);
    if (at_end()) throw error("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      ++pos_;
      parse_escape(out);
    } else if (c < 0x20) {
      ++pos_;
      throw error("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      // substr shortens the view near the end of the text, so no byte beyond it is read.
      const std::size_t length = utf8_sequence_length(text_.substr(pos_, 4));
      if (length == 0) {
        ++pos_;
        throw error("invalid unicode code point");
      }
      out.append(text_.data() + pos_, length);
      pos_ += length;
    }
  }
}

// Digit by digit, so that an error stands at the byte that is not a hexadecimal digit.
std::uint16_t TextDecoder::decode_hex_escape() {
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) throw error("EOF while parsing a string");
    const int digit = core::hex_digit_value(text_[pos_++]);
    if (digit < 0) throw error("invalid escape");
    // Four digits fill the 16 bits exactly: 00e9 builds up as 0, 0, 0xE, 0xE9.
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

// Entered with the cursor behind the backslash. The escape character is consumed before it is
// judged, so an error position includes it.
void TextDecoder::parse_escape(std::string& out) {
  if (at_end()) throw error("EOF while parsing a string");
  switch (text_[pos_++]) {
    case '"':
      out.push_back('"');
      return;
    case '\\':
      out.push_back('\\');
      return;
    case '/':
      out.push_back('/');
      return;
    case 'b':
      out.push_back('\b');
      return;
    case 'f':
      out.push_back('\f');
      return;
    case 'n':
      out.push_back('\n');
      return;
    case 'r':
      out.push_back('\r');
      return;
    case 't':
      out.push_back('\t');
      return;
    case 'u':
      break;
    default:
      throw error("invalid escape");
  }
  const std::uint16_t unit = decode_hex_escape();
  // A trailing surrogate may only appear as the second half of a pair, which is read further down.
  if (unit >= 0xDC00 && unit <= 0xDFFF) throw error("lone leading surrogate in hex escape");
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, unit);
    return;
  }
  // A leading surrogate: a \u escape with the trailing one must follow.
  for (const char expected : {'\\', 'u'}) {
    if (at_end()) throw error("EOF while parsing a string");
    if (text_[pos_++] != expected) throw error("unexpected end of hex escape");
  }
  const std::uint16_t trail = decode_hex_escape();
  if (trail < 0xDC00 || trail > 0xDFFF) throw error("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit - 0xD800) << 10) |
                              static_cast<std::uint32_t>(trail - 0xDC00)));
}

// --- containers ---

bool TextDecoder::has_next_element(bool& first) {
  // On true the cursor is at the start of the next element; on false it is at the bracket, still
  // unread, for the caller to consume. A first element needs no comma, so "[,1]" passes here and
  // fails when the value is read.
  const int c = skip_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a list");
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') throw peek_error("expected `,` or `]`");
  ++pos_;
  // Looking past the comma here lets "[1,]" be reported as a trailing comma and not as a missing
  // value.
  const int next = skip_whitespace();
  if (next == ']') throw peek_error("trailing comma");
  if (next < 0) throw peek_error("EOF while parsing a value");
  return true;
}

bool TextDecoder::has_next_member(bool& first) {
  // On true the cursor is at the opening quote of the key, which the caller has to step over
  // before parsing it.
  int c = skip_whitespace();
  if (c < 0) throw peek_error("EOF while parsing an object");
  if (c == '}') return false;
  if (first) {
    first = false;
  } else {
    if (c != ',') throw peek_error("expected `,` or `}`");
    ++pos_;
    c = skip_whitespace();
  }
  if (c == '"') return true;
  // Reached only after a comma, since a brace in place of one has already returned false.
  if (c == '}') throw peek_error("trailing comma");
  if (c < 0) throw peek_error("EOF while parsing a value");
  throw peek_error("key must be a string");
}

void TextDecoder::parse_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    ++pos_;
    return;
  }
  throw peek_error(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

void TextDecoder::close_array() {
  // After next_element() has returned false only the bracket can be here. The other branches serve
  // a caller that stops early: with one element read, "[1,2]" gives trailing characters and "[1,]"
  // a trailing comma.
  const int c = skip_whitespace();
  if (c == ']') {
    ++pos_;
    return;
  }
  if (c == ',') {
    ++pos_;
    throw peek_error(skip_whitespace() == ']' ? "trailing comma" : "trailing characters");
  }
  throw peek_error(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

void TextDecoder::close_object() {
  const int c = skip_whitespace();
  if (c == '}') {
    ++pos_;
    return;
  }
  if (c == ',') throw peek_error("trailing comma");
  throw peek_error(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

void TextDecoder::begin_array() {
  // Whitespace goes first and the bracket is consumed last, so that a depth error from enter()
  // points at the bracket.
  skip_whitespace();
  enter();
  ++pos_;
  first_flags_.push_back(1);
}

bool TextDecoder::next_element() {
  // The last flag belongs to the innermost open container, so a nested container must be ended
  // before the outer one is asked for its next item.
  bool first = first_flags_.back() != 0;
  const bool more = has_next_element(first);
  first_flags_.back() = first ? 1 : 0;
  return more;
}

void TextDecoder::end_array() {
  // Undoes begin_array: the flag pushed there is dropped and the depth taken by enter() is given
  // back.
  close_array();
  first_flags_.pop_back();
  ++remaining_depth_;
}

void TextDecoder::begin_object() {
  skip_whitespace();
  enter();
  ++pos_;
  first_flags_.push_back(1);
}

bool TextDecoder::next_key(std::string& key) {
  // Leaves the cursor behind the colon, so the caller must read or skip the value before asking
  // for another key.
  bool first = first_flags_.back() != 0;
  const bool more = has_next_member(first);
  first_flags_.back() = first ? 1 : 0;
  if (!more) return false;
  ++pos_;
  key.clear();
  parse_string_into(key);
  // Recorded before the colon is read, so that a duplicate-field error can point at the end of the
  // key.
  key_end_ = pos_;
  parse_colon();
  return true;
}

void TextDecoder::end_object() {
  close_object();
  first_flags_.pop_back();
  ++remaining_depth_;
}

// Well-formedness check without recursion and without nesting limit: an explicit stack of
// open containers ('[' or '{') with their first-item flags.
void TextDecoder::skip_value() {
  // The two strings grow and shrink together, one byte per open container. For [1,{"a":2}] the '['
  // is pushed, 1 is read, '{' is pushed, its key and colon are passed, 2 is read, and the closing
  // loop then pops both and returns.
  std::string open;
  std::string firsts;
  for (;;) {
    switch (peek()) {
      case Kind::Null:
        read_null();
        break;
      case Kind::Bool:
        read_bool();
        break;
      case Kind::Number:
        parse_number();
        break;
      case Kind::String:
        ++pos_;
        // The text is decoded only to check its escapes and UTF-8; the shared buffer spares a new
        // string for each one.
        scratch_.clear();
        parse_string_into(scratch_);
        break;
      case Kind::Array:
      case Kind::Object:
        // The closing loop runs straight after the push, so an empty container is closed at once
        // and a filled one is moved to its first value.
        open.push_back(text_[pos_++]);
        firsts.push_back(1);
        break;
      case Kind::Invalid:
        throw syntax_error_at_value();
    }
    // Close every container that ends here; stop at the next item to read.
    while (!open.empty()) {
      bool first = firsts.back() != 0;
      if (open.back() == '[') {
        const bool more = has_next_element(first);
        firsts.back() = first ? 1 : 0;
        if (more) break;
        ++pos_;
      } else {
        const bool more = has_next_member(first);
        firsts.back() = first ? 1 : 0;
        if (more) {
          ++pos_;
          scratch_.clear();
          parse_string_into(scratch_);
          parse_colon();
          break;
        }
        ++pos_;
      }
      open.pop_back();
      firsts.pop_back();
    }
    if (open.empty()) return;
  }
}

Value TextDecoder::capture_value() {
  return capture();
}

// Calls itself for nested values; the depth limit applied by begin_array and begin_object bounds
// that recursion.
Value TextDecoder::capture() {
  switch (peek()) {
    case Kind::Null:
      read_null();
      return Value();
    case Kind::Bool:
      return Value(read_bool());
    case Kind::Number: {
      const Number n = parse_number();
      switch (n.type) {
        case Number::Type::UInt:
          return Value(n.u);
        case Number::Type::Int:
          return Value(n.i);
        case Number::Type::Float:
          return Value(n.f);
      }
      return Value();
    }
    case Kind::String: {
      ++pos_;
      std::string s;
      parse_string_into(s);
      return Value(std::move(s));
    }
    case Kind::Array: {
      begin_array();
      // open_elements_ is one stack shared by all nested arrays. Inner calls push above this base
      // and erase what they pushed before returning, so everything from base on belongs to this
      // array. In [1,[2,3]] the inner array has base 1 and leaves the size at 1 before it is
      // pushed itself.
      const std::size_t base = open_elements_.size();
      while (next_element()) open_elements_.push_back(capture());
      end_array();
      // Taken only after the loop, because pushing may reallocate the storage and invalidate
      // iterators. That is why base is an index.
      const auto first = open_elements_.begin() + static_cast<std::ptrdiff_t>(base);
      Array array(std::make_move_iterator(first), std::make_move_iterator(open_elements_.end()));
      open_elements_.erase(first, open_elements_.end());
      return Value(std::move(array));
    }
    case Kind::Object: {
      begin_object();
      const std::size_t base = open_members_.size();
      std::string key;
      while (next_key(key)) open_members_.emplace_back(key, capture());
      end_object();
      const auto first = open_members_.begin() + static_cast<std::ptrdiff_t>(base);
      Object object = Object::from_members(std::span(first, open_members_.end()));
      open_members_.erase(first, open_members_.end());
      return Value(std::move(object));
    }
    case Kind::Invalid:
      break;
  }
  throw syntax_error_at_value();
}

// Builds the error for the caller to throw. Scalars are consumed, so that the message can show the
// value and the position lies behind it; a malformed one throws its own syntax error instead.
// Arrays and objects are only named, with the cursor left at the bracket.
Error TextDecoder::invalid_type(std::string_view expected) {
  switch (peek()) {
    case Kind::Null:
      read_null();
      return error(invalid_type_message("null", expected));
    case Kind::Bool:
      return error(
          invalid_type_message(read_bool() ? "boolean `true`" : "boolean `false`", expected));
    case Kind::Number: {
      const Number n = parse_number();
      const std::string found = n.type == Number::Type::UInt  ? describe_unsigned(n.u)
                                : n.type == Number::Type::Int ? describe_signed(n.i)
                                                              : describe_float(n.f);
      return error(invalid_type_message(found, expected));
    }
    case Kind::String:
      return error(invalid_type_message(describe_string(read_string()), expected));
    case Kind::Array:
      return error(invalid_type_message("sequence", expected));
    case Kind::Object:
      return error(invalid_type_message("map", expected));
    case Kind::Invalid:
      break;
  }
  return syntax_error_at_value();
}

std::size_t TextDecoder::read_unit_variant(std::span<const std::string_view> names) {
  // Called once the name has been read, so an unknown variant is reported at the end of the name.
  auto variant_index = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    throw error(unknown_variant_message(name, names));
  };
  // Two forms are accepted: the bare string "Name", or an object with that name as its only key
  // and null as its value.
  const Kind kind = peek();
  if (kind == Kind::String) return variant_index(read_string());
  if (kind != Kind::Object) throw syntax_error_at_value();

  // {"Name": null}
  enter();
  // No first-item flag is pushed because exactly one member is read by hand, so end_object() must
  // not be used to close this object.
  ++pos_;
  if (peek() != Kind::String) throw invalid_type("variant identifier");
  const std::size_t index = variant_index(read_string());
  parse_colon();
  if (peek() != Kind::Null) throw invalid_type("unit");
  read_null();
  const int c = skip_whitespace();
  // A comma ends up here too, so a second member is refused.
  if (c != '}') throw error(c < 0 ? "EOF while parsing an object" : "expected value");
  ++pos_;
  // Gives back the level taken by enter() above.
  ++remaining_depth_;
  return index;
}

Value parse(std::string_view text) {
  TextDecoder decoder(text);
  Value value = decoder.capture_value();
  // The text must hold exactly one value: "1 2" yields 1 and then fails here, while whitespace
  // behind the value is accepted.
  decoder.finish();
  return value;
}

}  // namespace quill::json
