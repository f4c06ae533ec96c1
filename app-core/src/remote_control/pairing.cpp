/*
 * Keeps the remote control's access token on disk and turns a token and this machine's LAN address
 * into a link and a QR code. load_remote_control returns the stored token or makes, saves and
 * returns a new one. build_remote_control_info takes a token from its caller, asks the probe for
 * an address and passes the finished link through render_qr_svg. The functions share no state in
 * memory; what lasts between runs is the token file.
 */
#include "remote_control/pairing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <qrencode.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "common/hex_digits.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "remote_control/remote_control_record.hpp"

namespace quill::core {

namespace {

// QRcode objects are allocated by libqrencode, so they must go back through QRcode_free rather
// than delete.
struct QrDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// 16 random bytes as 32 lower-case hexadecimal digits.
std::string generate_remote_token() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; after any other result the buffer must not become a token.
  // load_remote_control does not catch this error, so it reaches that function's caller.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw CoreError::message("the random source failed");
  }
  return hex_lower(std::as_bytes(std::span(bytes)));
}

// Writes {"token": …} pretty-printed, atomically, readable by the owner only. A failure is
// logged as "failed writing remote control state: <error>" and otherwise ignored.
void save_remote_control(std::string_view token) {
  const std::filesystem::path file = remote_control_file();
  std::error_code ignored;
  // The error_code overload reports a failure without throwing a filesystem error, so the write
  // below is still attempted.
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::string text;
  json::TextWriter writer(text, json::Layout::Pretty);
  writer.begin_object();
  writer.key("token");
  writer.string(token);
  writer.end_object();
  try {
    // The token is a secret: private whatever mode a file it replaces had.
    write_file_atomically(file, text, 0600, ExistingMode::Reset);
  } catch (const CoreError& e) {
    log_warn(std::string("failed writing remote control state: ") + e.what());
  }
}

// The token is a secret: a kept file is made readable by its owner only, whatever bits a copy,
// an editor or a restore gave it. A failure is logged and otherwise ignored.
void make_private(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0) {
    log_warn("failed making remote control state private: " +
             std::error_code(errno, std::system_category()).message());
  }
}

// "http://<address>:64449/q?t=<token>"
std::string remote_pairing_url(std::string_view address, std::string_view token) {
  return "http://" + std::string(address) + ":" + std::to_string(REMOTE_CONTROL_PORT) +
         "/q?t=" + std::string(token);
}

}  // namespace

std::filesystem::path remote_control_file() {
  return default_data_dir() / "remote-control.json";
}

bool is_well_formed_token(std::string_view token) {
  // Accepts exactly the form generate_remote_token makes: 16 bytes at two digits each give 32, and
  // upper-case digits are refused. Such a token needs no percent-encoding in the link.
  if (token.size() != 32) return false;
  for (const char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string load_remote_control() {
  if (auto text = read_file(remote_control_file())) {
    try {
      const std::string token = json::decode_text(*text, decode_remote_control).token;
      if (is_well_formed_token(token)) {
        make_private(remote_control_file());
        return token;
      }
      // An absent token decodes as an empty one, so both are replaced without a warning.
      if (!token.empty()) {
        log_warn("remote control token has an unexpected form; pairing again with a new one");
      }
    } catch (const json::Error&) {
      // An unreadable state file only costs the phones a new pairing.
    }
  }
  std::string token = generate_remote_token();
  // When saving fails the new token still serves this run, but the next start finds no usable one
  // and generates another.
  save_remote_control(token);
  return token;
}

std::optional<std::string> detect_lan_address(std::string_view probe_target) {
  const UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  const int fd = socket.get();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  // Takes a dotted IPv4 address only; a host name gives no result, as nothing is resolved here.
  if (::inet_pton(AF_INET, std::string(probe_target).c_str(), &target.sin_addr) != 1) {
    return std::nullopt;
  }
  // Connecting makes the kernel choose a route and with it the local address, which getsockname
  // then reads. Without a route this fails and there is no address.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return std::nullopt;
  const std::uint32_t address = ntohl(bound.sin_addr.s_addr);
  if (address == 0 || (address >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> render_qr_svg(std::string_view text) {
  const std::string input(text);
  const std::unique_ptr<QRcode, QrDeleter> code(
      QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return std::nullopt;
  const int width = code->width;
  // Three modules on each side add 6, so a code 25 modules wide gets a 31 by 31 view box.
  const std::string size = std::to_string(width + 6);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + size + " " + size +
                    "\" shape-rendering=\"crispEdges\"><rect width=\"" + size + "\" height=\"" +
                    size + "\" fill=\"#fff\"/><path d=\"";
  for (int row = 0; row < width; ++row) {
    for (int col = 0; col < width; ++col) {
      // Only the lowest bit says whether a module is dark; the other bits carry libqrencode's own
      // flags and must be masked off.
      if ((code->data[row * width + col] & 1) == 0) continue;
      // The offset of 3 skips the quiet zone: the module at row 0, column 0 becomes "M3
      // 3h1v1h-1z".
      svg += "M" + std::to_string(col + 3) + " " + std::to_string(row + 3) + "h1v1h-1z";
    }
  }
  svg += "\" fill=\"#000\"/></svg>";
  return svg;
}

json::Value build_remote_control_info(std::string_view token, const LanAddressProbe& probe) {
  // Calling an empty std::function would throw, so an unset probe counts as no known address.
  const std::optional<std::string> address = probe ? probe() : std::nullopt;
  if (!address) return empty_remote_control_info();
  const std::string url = remote_pairing_url(*address, token);
  json::Object info;
  const auto svg = render_qr_svg(url);
  // A failed QR code leaves only qrSvg null; the link is still given.
  info.insert_or_assign("qrSvg", svg ? json::Value(*svg) : json::Value(nullptr));
  info.insert_or_assign("url", url);
  return info;
}

json::Value empty_remote_control_info() {
  json::Object info;
  info.insert_or_assign("qrSvg", nullptr);
  info.insert_or_assign("url", nullptr);
  return info;
}

}  // namespace quill::core
