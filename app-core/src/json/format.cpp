/*
 * Writes JSON scalars and builds the texts of decoding errors. The write functions append to the
 * caller's string, and the describe functions wrap their output in a short phrase such as "integer
 * `7`". Those phrases become the "found" part of the message builders. redact_quoted_values works
 * in the other direction, finding the same phrases in a finished message and blanking what they
 * quote, so its table of openers has to change together with the wording used here.
 */
#include "json/format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/value.hpp"

namespace quill::json {

namespace {

// For each byte: 0 when copied as is, otherwise the letter after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

constexpr char kHex[] = "0123456789abcdef";

// Whether any of the eight bytes of `word` is below 0x20, '"' or '\\': may answer true for a
// word without one, never false for a word with one.
constexpr bool may_need_escape(std::uint64_t word) {
  // Multiplying kOnes by a character repeats it in all eight bytes. The XOR then turns each
  // matching byte into zero, and (x - kOnes) & ~x sets the top bit of a zero byte: 0x22 ^ 0x22 is
  // 0, 0 - 1 is 0xFF, and its top bit survives kHighs.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  // A byte below 0x20 borrows and gets its top bit set; masking with ~word drops bytes from 0x80
  // up, so UTF-8 text does not count. A borrow can also mark the next higher byte, so the result
  // speaks for the word as a whole and not for a single byte.
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
  return ((below_space | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
          kHighs) != 0;
}

}  // namespace

// The text must not be a view into out, because growing out may move its storage while the text is
// still being read.
void write_json_escaped_str(std::string& out, std::string_view text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  const char* p = run;
  // Eight bytes at a time while none needs an escape: looking at each byte is most of the cost
  // of writing a text.
  for (std::uint64_t word; end - p >= 8; p += 8) {
    // Copied with memcpy because the text may start at any address, where reading it through a
    // wider pointer would not be allowed.
    std::memcpy(&word, p, sizeof word);
    if (may_need_escape(word)) break;
  }
  while (p != end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  if (p == end) {
    // Most texts need no escape: the quoted text is written in one step.
    const std::size_t at = out.size();
    // Two extra bytes for the quotes. Writing starts at the old size, so whatever out already held
    // stays in front.
    out.resize(at + text.size() + 2);
    char* const quoted = out.data() + at;
    quoted[0] = '"';
    std::memcpy(quoted + 1, text.data(), text.size());
    quoted[text.size() + 1] = '"';
    return;
  }
  // From here p stands on the first byte that needs an escape, while run still marks the start of
  // the text. Plain bytes between escapes are copied as one block, and run then moves past the
  // escaped byte.
  out.push_back('"');
  for (; p != end; ++p) {
    // The cast matters where char is signed: a non-ASCII byte would otherwise be a negative index.
    const char escape = kEscape[static_cast<unsigned char>(*p)];
    if (escape == 0) continue;
    out.append(run, p);
    if (escape == 'u') {
      const auto byte = static_cast<unsigned char>(*p);
      const char unicode[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(unicode, sizeof unicode);
    } else {
      const char pair[] = {'\\', escape};
      out.append(pair, sizeof pair);
    }
    run = p + 1;
  }
  // Copies what follows the last escape, which is nothing when the text ends with an escaped byte.
  out.append(run, end);
  out.push_back('"');
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    append_literal(out, "null");
    return;
  }
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0 is
  // written as "-0.0". The rest works on the absolute value and needs no sign handling.
  if (std::signbit(value)) out.push_back('-');
  value = std::fabs(value);
  if (value == 0.0) {
    append_literal(out, "0.0");
    return;
  }
  // The shortest round-trip digits in scientific form, e.g. "1.5e-06"; re-laid out below.
  char buf[40];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(ptr - buf));
  const std::size_t e_pos = sci.find('e');
  // A double needs at most 17 significant digits to round-trip, so both buffers have room. The
  // loop drops the point: "1.5e-06" leaves digits "15", n = 2 and, further down, exponent -6.
  char digits[24];
  std::size_t n = 0;
  for (std::size_t i = 0; i < e_pos; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars accepts a minus sign but no plus, so "+16" has to lose its sign first.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
      // All digits lie before the point, so zeros fill the gap: 300 has digit "3" and exponent 2,
      // giving "3", "00" and ".0". The ".0" keeps the number recognisable as a float.
      if (n <= int_digits) {
        out.append(digits, n);
        out.append(int_digits - n, '0');
        append_literal(out, ".0");
      } else {
        // The point falls inside the digits: 12.5 has digits "125" and exponent 1, so two go
        // before it.
        out.append(digits, int_digits);
        out.push_back('.');
        out.append(digits + int_digits, n - int_digits);
      }
    } else {
      append_literal(out, "0.");
      // The first digit stands at decimal place -exponent, which leaves one zero fewer in front:
      // 0.00015 has exponent -4, so three zeros precede "15".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, n);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, n - 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  // Going through the parsed number drops the zero padding of std::to_chars: "e-06" becomes "e-6".
  out.append(std::to_string(std::abs(exponent)));
}

std::string format_f64(double value) {
  std::string out;
  write_f64(out, value);
  return out;
}

void write_u64(std::string& out, std::uint64_t value) {
  // The longest 64-bit value takes 20 characters, signed or unsigned, so the conversion cannot run
  // out of room.
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, ptr);
}

std::string describe_unsigned(std::uint64_t value) {
  std::string out = "integer `";
  write_u64(out, value);
  out.push_back('`');
  return out;
}

std::string describe_signed(std::int64_t value) {
  std::string out = "integer `";
  write_i64(out, value);
  out.push_back('`');
  return out;
}

std::string describe_float(double value) {
  std::string out = "floating point `";
  write_f64(out, value);
  out.push_back('`');
  return out;
}

// Quotes inside the text come out as \", which lets redact_quoted_values find the real closing
// quote.
std::string describe_string(std::string_view text) {
  std::string out = "string ";
  write_json_escaped_str(out, text);
  return out;
}

// Arrays and objects are named by kind only; their contents never enter the message.
std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::UInt:
      return describe_unsigned(value.as_uint());
    case Value::Type::Int:
      return describe_signed(value.as_int());
    case Value::Type::Float:
      return describe_float(value.as_float());
    case Value::Type::String:
      return describe_string(value.as_string());
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return "null";
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

// Meant for a value of an accepted kind that is out of range, as the integer readers use it; a
// wrong kind goes through invalid_type_message.
std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  std::string out = "invalid length ";
  out.append(std::to_string(length)).append(", expected ").append(expected);
  return out;
}

std::string missing_field_message(std::string_view key) {
  std::string out = "missing field `";
  out.append(key).push_back('`');
  return out;
}

std::string duplicate_field_message(std::string_view key) {
  std::string out = "duplicate field `";
  out.append(key).push_back('`');
  return out;
}

std::string unknown_variant_message(std::string_view name,
                                    std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out.append(name).append("`, ");
  if (names.empty()) {
    out.append("there are no variants");
    return out;
  }
  out.append("expected ");
  auto quoted = [&](std::string_view n) { out.append("`").append(n).append("`"); };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
  } else {
    out.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.append(", ");
      quoted(names[i]);
    }
  }
  return out;
}

// Removes at most one mark. The result points into the caller's text, which has to outlive it.
std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

std::string redact_quoted_values(std::string_view message) {
  // What opens a quoted value, and the character that ends it.
  struct Opener {
    std::string_view text;
    char close;
  };
  static constexpr Opener kOpeners[] = {{"string \"", '"'},
                                        {"integer `", '`'},
                                        {"floating point `", '`'},
                                        {"unknown variant `", '`'},
                                        {"unknown field `", '`'}};
  std::string out;
  std::size_t at = 0;
  while (at < message.size()) {
    const Opener* found = nullptr;
    for (const Opener& opener : kOpeners) {
      // No opener is the beginning of another, so at most one can match at a given position and
      // their order does not matter.
      if (message.substr(at).starts_with(opener.text)) found = &opener;
    }
    if (found == nullptr) {
      out.push_back(message[at++]);
      continue;
    }
    at += found->text.size();
    out.append(found->text).append("\xE2\x80\xA6");
    // A quoted string is written with escapes: \" and \\ do not end it.
    while (at < message.size() && message[at] != found->close) {
      // A backslash takes the next character with it, but only inside a JSON string: "a\"b" is
      // passed over as a, \" and b before the closing quote. The step of two may go past the end
      // of a message cut off after a backslash, which is why the size is tested again below.
      at += (message[at] == '\\' && found->close == '"') ? 2 : 1;
    }
    if (at < message.size()) out.push_back(message[at++]);
  }
  return out;
}

}  // namespace quill::json
