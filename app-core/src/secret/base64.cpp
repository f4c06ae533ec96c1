#include "secret/base64.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstddef>
#include <stdexcept>

namespace quill::core {

namespace {

// The 6-bit value of an alphabet character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode_unpadded(std::span<const unsigned char> bytes) {
  // The encoder counts in int.
  if (bytes.size() > INT_MAX / 4 * 3) throw std::length_error("base64 input too long");
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode_unpadded(std::string_view text) {
  // OpenSSL's decoder tolerates padding, blanks and stray bits, so the strict form is checked
  // here first; it then only has to decode a well-formed, re-padded text.
  const std::size_t tail = text.size() % 4;
  if (tail == 1 || text.size() > INT_MAX - 3) return std::nullopt;
  for (char c : text) {
    if (sextet(c) < 0) return std::nullopt;
  }
  if (tail == 2 && (sextet(text.back()) & 0x0f) != 0) return std::nullopt;
  if (tail == 3 && (sextet(text.back()) & 0x03) != 0) return std::nullopt;

  std::string padded(text);
  if (tail != 0) padded.append(4 - tail, '=');
  std::vector<unsigned char> out(padded.size() / 4 * 3);
  if (!padded.empty() &&
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                      static_cast<int>(padded.size())) < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (tail != 0) out.resize(out.size() - (4 - tail));
  return out;
}

}  // namespace quill::core
