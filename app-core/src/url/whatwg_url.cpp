/*
 * Parses an absolute URL into its parts and writes such parts back as text, following the URL
 * standard. The input is decoded to code points, stripped of blanks at its ends and of tabs and
 * line breaks anywhere, then fed to a state machine that looks at one code point at a time and
 * fills in the result as it goes. Hosts take a side path: bracketed ones are read as IPv6, those
 * of special schemes are percent-decoded, converted to ASCII and perhaps read as IPv4, and the
 * rest stay opaque. Errors deep in the host code leave by an internal exception, which the entry
 * point turns into an error value.
 */
#include "url/whatwg_url.hpp"

#include <unicode/uidna.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "http_text/percent_decoding.hpp"
#include "http_text/percent_encoding.hpp"

namespace quill::core {

namespace {

// The basic URL parser of the URL standard for an input without a base URL and without a state
// override, which is all that reading a typed address needs. Validation errors that the standard
// only reports (and does not fail on) are not reported.

constexpr std::int32_t kEof = -1;

// What the parser expects at the current code point. A state may hand that code point on to the
// next state by stepping the pointer back, so several states can look at the same position.
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Thrown inside the parser only; parse_whatwg_url turns it into its answer.
struct Failure {
  UrlError error;
};

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
  auto left = static_cast<utf8proc_ssize_t>(bytes.size());
  while (left > 0) {
    utf8proc_int32_t code_point = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(data, left, &code_point);
    if (n > 0) {
      out.push_back(static_cast<char32_t>(code_point));
      data += n;
      left -= n;
    } else {
      // A byte that starts no well-formed sequence becomes U+FFFD and decoding resumes at the very
      // next byte, so the loop moves on for broken input too.
      out.push_back(U'\uFFFD');
      ++data;
      --left;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Four bytes are enough for the UTF-8 form of any code point.
  std::array<utf8proc_uint8_t, 4> bytes{};
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes.data());
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_ascii_alpha(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= U'0' && c <= U'9';
}
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
char32_t ascii_lower(char32_t c) {
  return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}
// Valid only for characters that passed is_ascii_hex; others give a meaningless number.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - U'0');
  return static_cast<int>(ascii_lower(c) - U'a') + 10;
}

bool contains(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
  // Controls, DEL and non-ASCII are encoded in each set, so the strings below list printable ASCII
  // only. "%" is in none of them: an escape already present, such as "%20", passes through instead
  // of becoming "%2520".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return contains(U" \"<>`", c);
    case EncodeSet::Query:
      return contains(U" \"#<>", c);
    case EncodeSet::SpecialQuery:
      return contains(U" \"#<>'", c);
    case EncodeSet::Path:
      return contains(U" \"#<>?`{}", c);
    case EncodeSet::Userinfo:
      return contains(U" \"#<>?`{}/:;=@[\\]^|", c);
  }
  return true;
}

// Encodes the UTF-8 bytes of the character, not its code point: U+00E9 has the bytes C3 A9 and
// becomes "%C3%A9".
void percent_encode_into(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    append_utf8(out, c);
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (const char byte : bytes) append_percent_encoded(out, static_cast<unsigned char>(byte));
}

// Written with its length: the set begins with NUL.
constexpr char32_t kForbiddenHost[] = U"\0\t\n\r #/:<>?@[\\]^|";

bool is_forbidden_host(char32_t c) {
  // The minus one drops the literal's terminator, while the NUL at the front stays part of the
  // set.
  return contains(std::u32string_view(kForbiddenHost, std::size(kForbiddenHost) - 1), c);
}
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

// Serves two purposes: the port that may be left out of a URL, and, through is_special, the list
// of special schemes. A scheme added here therefore also changes how its slashes, host and path
// are parsed.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it has to be named separately.
bool is_special(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// --- IPv6 ---

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is left out.
  int compress = -1;
  // Starting at 1 means a single zero piece is never compressed, and the strict comparison below
  // keeps the first of two equally long runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    if (ignore_zero && piece == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // Each written piece already ends in ":", so a run in the middle adds just one more. Only a
      // run at the very start has to write both: seven zero pieces and a 1 give "[::1]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string digits;
    std::uint16_t v = piece;
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += digits;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Takes the text between the brackets and returns the normalized address with brackets.
// `piece_index` is the next piece to fill and `compress` the index just after the "::", or -1 when
// there was none. Empty input fails at the end, as no piece was filled.
std::string parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> std::int32_t {
    return i < input.size() ? static_cast<std::int32_t>(input[i]) : kEof;
  };
  const auto fail = [] { return Failure{UrlError::InvalidIpv6Address}; };
  if (at(pointer) == U':') {
    if (at(pointer + 1) != U':') throw fail();
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    // Guards the array: no piece is written once all eight are used.
    if (piece_index == 8) throw fail();
    if (at(pointer) == U':') {
      // A second "::" would make the number of omitted pieces ambiguous.
      if (compress != -1) throw fail();
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != kEof && is_ascii_hex(static_cast<char32_t>(at(pointer)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char32_t>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == U'.') {
      if (length == 0) throw fail();
      // The digits before the dot were read as hexadecimal but belong to a decimal number, so they
      // are read again from their start.
      pointer -= length;
      // An embedded IPv4 address fills two pieces, so it can start at piece 6 at the latest.
      if (piece_index > 6) throw fail();
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            throw fail();
          }
        }
        if (at(pointer) == kEof || !is_ascii_digit(static_cast<char32_t>(at(pointer)))) {
          throw fail();
        }
        while (at(pointer) != kEof && is_ascii_digit(static_cast<char32_t>(at(pointer)))) {
          const int number = at(pointer) - U'0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number that began with 0 may not go on, which refuses leading zeros such as "01".
            throw fail();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          // Checked after each digit, so the number stays small however many digits follow.
          if (ipv4_piece > 255) throw fail();
          ++pointer;
        }
        auto& piece = address[static_cast<std::size_t>(piece_index)];
        // Two decimal numbers share one piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8. The
        // index therefore moves on after the second and fourth number only.
        piece = static_cast<std::uint16_t>(piece * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) throw fail();
      break;
    }
    if (at(pointer) == U':') {
      ++pointer;
      // A single ":" must be followed by something. For "1::" the next character is the second
      // ":", which the top of the loop then takes as the compression.
      if (at(pointer) == kEof) throw fail();
    } else if (at(pointer) != kEof) {
      throw fail();
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, and leaves zeros in between.
    // For "1::2" the 2 was stored at index 2 with `compress` 2, so one swap puts it at index 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    throw fail();
  }
  return serialize_ipv6(address);
}

// --- IPv4 ---

// A number of an IPv4 address (decimal, 0x hexadecimal or 0 octal); none when it is not one.
// Values above 2^32 saturate: they are refused by the caller either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    // A bare "0x" leaves no digits and counts as 0.
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix != 16 && c >= '0' && c < '0' + radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The cap of 2^40 keeps the 64-bit product from overflowing on long digit strings, and still
    // lies above each limit that parse_ipv4 checks, 2^32 being the largest.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Keeps empty parts and returns at least one part even for empty text, which is why callers may
// use back() without a check.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts too.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // All-digit labels count even when they are no valid number: "09" is not octal, yet it sends the
  // host to parse_ipv4, which refuses it rather than let it pass as a name.
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::string parse_ipv4(std::string_view domain) {
  const auto fail = [] { return Failure{UrlError::InvalidIpv4Address}; };
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw fail();
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) throw fail();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw fail();
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) throw fail();
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- Domains ---

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Finds labels with the "xn--" prefix in either case. Such names are pure ASCII but still need ICU
// to check what they encode.
bool has_punycode_label(std::string_view domain) {
  for (const std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
        (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

// The UTS #46 processing of the URL standard: non-transitional, with the bidi and joiner rules
// and without the STD3 rules. Made once and never freed; ICU's processor may be used by several
// threads at once, so any thread may call this.
const UIDNA* url_idna() {
  // A failed opening is remembered as null for the life of the process, and each later conversion
  // then reports failure.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// What ICU always checks but the standard leaves out: the hyphen rules (CheckHyphens off) and
// the DNS lengths (VerifyDnsLength off, so empty labels too).
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// UTS #46 ToASCII of the domain, or nullopt when it fails.
std::optional<std::string> uts46_to_ascii(const std::string& domain) {
  const UIDNA* idna = url_idna();
  // ICU takes 32-bit lengths; a quarter of the range leaves room for the doubled buffer allocated
  // below.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // When the first buffer is too small, ICU reports the length it needs, so a single retry with
    // exactly that size is enough.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Two kinds of failure are kept apart here: `status` tells that the call itself failed,
    // `info.errors` that the name breaks a rule. Only the second kind is filtered by the ignored
    // set.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Domain to ASCII with the standard's options (UTS #46 as above). Plain ASCII names without a
// Punycode label are only lower-cased, as the standard allows; the others go through ICU.
std::string domain_to_ascii(const std::string& domain) {
  if (is_ascii(domain) && !has_punycode_label(domain)) {
    std::string out = domain;
    for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
  }
  // A character the host may not hold fails as such, not as a bad international name.
  for (const char32_t c : decode_utf8(domain)) {
    if (c < 0x80 && is_forbidden_domain(c)) throw Failure{UrlError::InvalidDomainCharacter};
  }
  std::optional<std::string> ascii = uts46_to_ascii(domain);
  // The result can be empty without an error, for instance when the name holds nothing but soft
  // hyphens, which the mapping removes.
  if (!ascii || ascii->empty()) throw Failure{UrlError::InvalidInternationalDomainName};
  return std::move(*ascii);
}

// For schemes that are not special: no percent-decoding, lower-casing or IDNA takes place, so the
// case of the host is kept.
std::string parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (const char32_t c : input) {
    if (is_forbidden_host(c)) throw Failure{UrlError::InvalidDomainCharacter};
    percent_encode_into(out, c, EncodeSet::C0Control);
  }
  return out;
}

std::string parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']' || input.size() < 2) throw Failure{UrlError::InvalidIpv6Address};
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) return parse_opaque_host(input);
  // Percent-decoded bytes read as UTF-8, each ill-formed sequence as U+FFFD.
  const std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
  const std::string ascii = domain_to_ascii(domain);
  // Checked after conversion because decoding and mapping can both produce such characters:
  // "a%20b" holds a plain blank by now, and the ASCII shortcut in domain_to_ascii does not look
  // for it.
  for (const char c : ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) {
      throw Failure{UrlError::InvalidDomainCharacter};
    }
  }
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// --- Paths ---

bool is_windows_drive_letter(std::u32string_view s) {
  // Accepts the older "C|" spelling as well; path_step rewrites it to "C:" when it stores the
  // segment.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}
// "%2e" counts as a dot because the path encoding leaves "%" alone, so an escaped dot reaches this
// test as it was typed.
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

class Parser {
 public:
  explicit Parser(std::u32string input) : in_(std::move(input)) {}

  // Each step sees the code point at `pointer_`, and the loop then advances. A state that does
  // `--pointer_` thus makes the next state see the same position again. The end check comes after
  // the step, so the end of input is itself a step, in which pending buffers are flushed; stepping
  // back there gives the next state its turn at the end too.
  WhatwgUrl run() {
    for (;;) {
      step();
      if (pointer_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
      ++pointer_;
    }
    return std::move(url_);
  }

 private:
  std::int32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<std::int32_t>(in_[i])
                                                                 : kEof;
  }
  std::int32_t c() const { return at(pointer_); }
  bool remaining_starts_with(char32_t ch) const {
    return at(pointer_ + 1) == static_cast<std::int32_t>(ch);
  }
  bool special() const { return is_special(url_.scheme); }
  bool is(char32_t ch) const { return c() == static_cast<std::int32_t>(ch); }
  // EOF, "/", "?", "#", and "\" in special URLs.
  bool ends_authority() const {
    return c() == kEof || is(U'/') || is(U'?') || is(U'#') || (special() && is(U'\\'));
  }

  void shorten_path() {
    if (url_.scheme == "file" && url_.segments.size() == 1 &&
        is_normalized_windows_drive_letter(url_.segments[0])) {
      return;
    }
    if (!url_.segments.empty()) url_.segments.pop_back();
  }

  void step() {
    switch (state_) {
      case State::SchemeStart:
        if (c() != kEof && is_ascii_alpha(static_cast<char32_t>(c()))) {
          buffer_ += ascii_lower(static_cast<char32_t>(c()));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return;
      case State::Scheme:
        if (c() != kEof &&
            (is_ascii_alpha(static_cast<char32_t>(c())) ||
             is_ascii_digit(static_cast<char32_t>(c())) || is(U'+') || is(U'-') || is(U'.'))) {
          buffer_ += ascii_lower(static_cast<char32_t>(c()));
        } else if (is(U':')) {
          url_.scheme = encode_utf8(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(U'/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path = true;
            state_ = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state_ = State::NoScheme;
          // Becomes 0 when the loop advances, so NoScheme starts over from the first character.
          pointer_ = -1;
        }
        return;
      case State::NoScheme:
        throw Failure{UrlError::RelativeUrlWithoutBase};
      case State::SpecialAuthoritySlashes:
        if (is(U'/') && remaining_starts_with(U'/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        return;
      case State::SpecialAuthorityIgnoreSlashes:
        if (!is(U'/') && !is(U'\\')) {
          state_ = State::Authority;
          --pointer_;
        }
        return;
      case State::PathOrAuthority:
        if (is(U'/')) {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return;
      case State::Authority:
        authority_step();
        return;
      case State::Host:
        host_step();
        return;
      case State::Port:
        port_step();
        return;
      case State::File:
        url_.scheme = "file";
        url_.host = std::string();
        if (is(U'/') || is(U'\\')) {
          state_ = State::FileSlash;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return;
      case State::FileSlash:
        if (is(U'/') || is(U'\\')) {
          state_ = State::FileHost;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return;
      case State::FileHost:
        if (c() == kEof || is(U'/') || is(U'\\') || is(U'?') || is(U'#')) {
          // The delimiter is left for the next state, whichever of the branches below is taken.
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter becomes the first path segment.
            path_buffer_ = encode_utf8(buffer_);
            buffer_.clear();
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            state_ = State::PathStart;
          } else {
            std::string host = parse_host(buffer_, false);
            // For file URLs "localhost" means this machine and is stored as the empty host.
            if (host == "localhost") host.clear();
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += static_cast<char32_t>(c());
        }
        return;
      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (!is(U'/') && !is(U'\\')) --pointer_;
        } else if (is(U'?')) {
          url_.query = std::string();
          state_ = State::Query;
        } else if (is(U'#')) {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c() != kEof) {
          state_ = State::Path;
          if (!is(U'/')) --pointer_;
        }
        return;
      case State::Path:
        path_step();
        return;
      case State::OpaquePath:
        if (is(U'?')) {
          url_.query = std::string();
          state_ = State::Query;
        } else if (is(U'#')) {
          url_.fragment = std::string();
          state_ = State::Fragment;
        } else if (c() != kEof) {
          percent_encode_into(url_.opaque, static_cast<char32_t>(c()), EncodeSet::C0Control);
        }
        return;
      case State::Query:
        if (c() == kEof || is(U'#')) {
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          // Encoded only once the whole query is collected. The special set adds the apostrophe,
          // so ' becomes %27 in an http query but stays as it is in that of a non-special scheme.
          for (const char32_t ch : buffer_) percent_encode_into(*url_.query, ch, set);
          buffer_.clear();
          if (is(U'#')) {
            url_.fragment = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char32_t>(c());
        }
        return;
      case State::Fragment:
        if (c() != kEof) {
          percent_encode_into(*url_.fragment, static_cast<char32_t>(c()), EncodeSet::Fragment);
        }
        return;
    }
  }

  void authority_step() {
    if (is(U'@')) {
      // An earlier "@" turned out to belong to the user info, not to end it. In "a@b@host" the
      // second "@" finds the buffer "b" and appends "%40b", which gives the user name "a%40b".
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (const char32_t ch : buffer_) {
        // Only the first ":" separates name and password; later ones are encoded as part of the
        // password.
        if (ch == U':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode_into(password_token_seen_ ? url_.password : url_.username, ch,
                            EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (ends_authority()) {
      if (at_sign_seen_ && buffer_.empty()) throw Failure{UrlError::EmptyHost};
      // What was collected since the last "@" is the host, so the pointer goes back to just before
      // it and the host state reads it again. In "//u@host/" the buffer holds 4 characters and the
      // pointer moves back 5, onto the "@", before the loop advances. The count holds because the
      // buffer has one entry per input character here.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char32_t>(c());
    }
  }

  void host_step() {
    // A colon inside brackets belongs to an IPv6 address and does not start the port.
    if (is(U':') && !inside_brackets_) {
      if (buffer_.empty()) throw Failure{UrlError::EmptyHost};
      url_.host = parse_host(buffer_, !special());
      buffer_.clear();
      state_ = State::Port;
    } else if (ends_authority()) {
      --pointer_;
      if (special() && buffer_.empty()) throw Failure{UrlError::EmptyHost};
      url_.host = parse_host(buffer_, !special());
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (is(U'[')) inside_brackets_ = true;
      if (is(U']')) inside_brackets_ = false;
      buffer_ += static_cast<char32_t>(c());
    }
  }

  void port_step() {
    if (c() != kEof && is_ascii_digit(static_cast<char32_t>(c()))) {
      buffer_ += static_cast<char32_t>(c());
    } else if (ends_authority()) {
      if (!buffer_.empty()) {
        std::uint32_t port = 0;
        for (const char32_t digit : buffer_) {
          port = port * 10 + (digit - U'0');
          // Checked per digit, so a long run of digits cannot overflow the 32-bit value.
          if (port > 65535) throw Failure{UrlError::InvalidPort};
        }
        const std::optional<std::uint16_t> fallback = default_port(url_.scheme);
        if (fallback && *fallback == port) {
          url_.port.reset();
        } else {
          url_.port = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
      }
      state_ = State::PathStart;
      --pointer_;
    } else {
      throw Failure{UrlError::InvalidPort};
    }
  }

  // Collects one encoded segment and settles it at the next delimiter or at the end. Dot segments
  // are resolved at that moment, so `url_.segments` does not receive any.
  void path_step() {
    const bool slash = is(U'/') || (special() && is(U'\\'));
    if (c() == kEof || slash || is(U'?') || is(U'#')) {
      if (is_double_dot(path_buffer_)) {
        shorten_path();
        // A dot segment that ends the path leaves a trailing slash, kept as an empty segment:
        // "/a/b/.." becomes "/a/" and "/a/." also becomes "/a/".
        if (!slash) url_.segments.emplace_back();
      } else if (is_single_dot(path_buffer_) && !slash) {
        url_.segments.emplace_back();
      } else if (!is_single_dot(path_buffer_)) {
        // Only the first segment of a file path can be a drive letter; "|" is not percent-encoded
        // in paths, so it can still be recognized and replaced here.
        if (url_.scheme == "file" && url_.segments.empty() &&
            is_windows_drive_letter(decode_utf8(path_buffer_))) {
          path_buffer_[1] = ':';
        }
        url_.segments.push_back(path_buffer_);
      }
      path_buffer_.clear();
      if (is(U'?')) {
        url_.query = std::string();
        state_ = State::Query;
      } else if (is(U'#')) {
        url_.fragment = std::string();
        state_ = State::Fragment;
      }
    } else {
      percent_encode_into(path_buffer_, static_cast<char32_t>(c()), EncodeSet::Path);
    }
  }

  std::u32string in_;
  // Signed, because restarting or stepping back at the start of the input puts it at -1 for a
  // moment.
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::SchemeStart;
  // Raw code points collected by the current state. A state that fills it must empty it before
  // handing over, since the next one appends to what is there.
  std::u32string buffer_;
  // The path state's buffer, already percent-encoded.
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  // True between "[" and "]" while the host is being read.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  WhatwgUrl url_;
};

bool is_c0_or_space(char32_t c) {
  return c <= 0x20;
}

}  // namespace

std::string WhatwgUrl::path() const {
  // An opaque path is written as it is, without a leading slash. Otherwise a slash goes before
  // each segment, so the segments "a" and "" give "/a/" and an empty list gives an empty path.
  if (opaque_path) return opaque;
  std::string out;
  for (const std::string& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string WhatwgUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
    // Without a host, a path that starts with an empty segment would begin with "//" and be read
    // back as an authority. The "/." in front prevents that and disappears when the text is parsed
    // again.
    out += "/.";
  }
  out += path();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::EmptyHost:
      return "empty host";
    case UrlError::InvalidInternationalDomainName:
      return "invalid international domain name";
    case UrlError::InvalidPort:
      return "invalid port number";
    case UrlError::InvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase:
      return "relative URL without a base";
  }
  // Reached only for a value outside the enumeration.
  return "invalid URL";
}

std::variant<WhatwgUrl, UrlError> parse_whatwg_url(std::string_view input) {
  std::u32string text = decode_utf8(input);
  const auto first = std::find_if_not(text.begin(), text.end(), is_c0_or_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_or_space).base();
  std::u32string trimmed;
  // With nothing but blanks, `first` is the end and `last` the beginning; comparing with "<" then
  // skips the loop, and the empty text fails as a relative URL. Tabs and line breaks are dropped
  // in the middle too, before the parser can see them.
  for (auto it = first; it < last; ++it) {
    if (*it != U'\t' && *it != U'\n' && *it != U'\r') trimmed += *it;
  }
  try {
    return Parser(std::move(trimmed)).run();
  } catch (const Failure& failure) {
    return failure.error;
  }
}

}  // namespace quill::core
