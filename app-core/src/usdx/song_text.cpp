#include "usdx/song_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "common/utf8.hpp"
#include "text/case_mapping.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes 0x80 to 0x9F of windows-1252; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char byte : bytes) {
    const auto b = static_cast<std::uint8_t>(byte);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t{b});
  }
  return out;
}

// An iconv descriptor, closed once.
class Converter {
 public:
  static std::optional<Converter> open(const char* from) {
    const iconv_t cd = ::iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    return Converter(cd);
  }
  Converter(Converter&& other) noexcept : cd_(other.cd_) {
    other.cd_ = reinterpret_cast<iconv_t>(-1);
  }
  Converter& operator=(Converter&&) = delete;
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd_);
  }

  // The whole input as UTF-8. A sequence the encoding cannot read becomes U+FFFD and decoding
  // goes on `unit` bytes further.
  std::string convert(std::string_view bytes, std::size_t unit) {
    std::string out;
    std::array<char, 4096> buffer{};
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; the input is not written
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
      char* dest = buffer.data();
      std::size_t dest_left = buffer.size();
      const std::size_t result = ::iconv(cd_, &in, &in_left, &dest, &dest_left);
      const int error = errno;
      out.append(buffer.data(), buffer.size() - dest_left);
      if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
      // EILSEQ (a sequence this encoding does not have) or EINVAL (a cut-off sequence).
      out += kReplacement;
      const std::size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  explicit Converter(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

std::string decode_with(std::string_view bytes, const char* encoding, std::size_t unit) {
  std::optional<Converter> converter = Converter::open(encoding);
  if (!converter) return decode_windows_1252(bytes);
  return converter->convert(bytes, unit);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The value of an "#ENCODING:" line among the header lines (those before the first line that
// does not begin with "#"), upper-cased; empty when there is none.
std::string declared_encoding(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() != '#') return {};
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string tag;
    for (const char c : line.substr(1, colon - 1)) {
      if (!is_blank(c)) tag.push_back(ascii_upper(c));
    }
    if (tag != "ENCODING") continue;
    std::string value;
    for (const char c : line.substr(colon + 1)) {
      if (!is_blank(c)) value.push_back(ascii_upper(c));
    }
    return value;
  }
  return {};
}

// A declared name handed to iconv: letters, digits, "-" and "_" only, so that a file cannot
// steer the converter lookup anywhere else. None for names that are no help: the Unicode forms
// (the bytes are not valid UTF-8, and an ASCII header rules out UTF-16 and UTF-32),
// windows-1252 (decoded here in its browser form, which differs from iconv's in the five
// undefined bytes) and the "locale" and "auto" of some editors.
std::optional<std::string> iconv_name(const std::string& declared) {
  if (declared.empty() || declared.size() > 32) return std::nullopt;
  for (const char c : declared) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  if (declared.starts_with("UTF") || declared.starts_with("UCS") || declared == "CP1252" ||
      declared == "WINDOWS-1252" || declared == "LOCALE" || declared == "AUTO") {
    return std::nullopt;
  }
  return declared;
}

}  // namespace

std::string decode_song_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.starts_with("\xFF\xFE")) return decode_with(bytes.substr(2), "UTF-16LE", 2);
  if (bytes.starts_with("\xFE\xFF")) return decode_with(bytes.substr(2), "UTF-16BE", 2);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (const auto name = iconv_name(declared_encoding(bytes))) {
    return decode_with(bytes, name->c_str(), 1);
  }
  return decode_windows_1252(bytes);
}

}  // namespace quill::core
