/*
 * Puts URLs together as plain text and judges whether a numeric IP address is local. The functions
 * keep no state between calls. The address test is the default of
 * HttpAgentOptions::is_local_address, so its answer decides which servers plain http may reach.
 */
#include "media_http/url_text.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace quill::core {

namespace {

// Bytes are in network order. The masks keep only prefix bits: 172.31.x.x passes since 31 & 0xF0
// is 16, while 172.32.x.x gives 32 and fails.
bool local_ipv4(const std::array<unsigned char, 4>& a) noexcept {
  return a[0] == 127                              // loopback
         || a[0] == 10                            // 10.0.0.0/8
         || (a[0] == 172 && (a[1] & 0xF0) == 16)  // 172.16.0.0/12
         || (a[0] == 192 && a[1] == 168)          // 192.168.0.0/16
         || (a[0] == 100 && (a[1] & 0xC0) == 64)  // shared address space 100.64.0.0/10
         || (a[0] == 169 && a[1] == 254);         // link-local
}

}  // namespace

std::string with_query(std::string url, std::span<const QueryPair> pairs, std::string_view kept) {
  // A URL already holding '?' is extended with '&'; without pairs it comes back unchanged.
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : pairs) {
    url.push_back(separator);
    url += percent_encode(name, kept);
    url.push_back('=');
    url += percent_encode(value, kept);
    separator = '&';
  }
  return url;
}

// The result views the caller's characters, so they must outlive it.
std::string_view without_trailing_slashes(std::string_view text) noexcept {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Exactly one slash joins the parts: "a//" and "/b" give "a/b", and an empty path leaves "a/".
  std::string url(without_trailing_slashes(base));
  url.push_back('/');
  url += path;
  return url;
}

bool is_local_network_address(std::string_view address) noexcept {
  char text[INET6_ADDRSTRLEN] = {};
  // The strict bound keeps a terminating zero for inet_pton. Host names fail both parses and count
  // as not local.
  if (address.empty() || address.size() >= sizeof text) return false;
  std::memcpy(text, address.data(), address.size());
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, text, v4.data()) == 1) return local_ipv4(v4);
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, text, v6.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
  if (v6 == kLoopback) return true;
  bool mapped = v6[10] == 0xFF && v6[11] == 0xFF;
  for (int i = 0; i < 10; ++i) mapped = mapped && v6[i] == 0;
  if (mapped) return local_ipv4({v6[12], v6[13], v6[14], v6[15]});
  return (v6[0] & 0xFE) == 0xFC                         // unique local fc00::/7
         || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80);  // link-local fe80::/10
}

}  // namespace quill::core
