#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quill::core {

// The port the remote-control server listens on and the pairing link names.
inline constexpr std::uint16_t REMOTE_CONTROL_PORT = 64449;

// remote-control.json in the base directory (beside config.json).
std::filesystem::path remote_control_file();

bool is_well_formed_token(std::string_view token);

// The access token. A missing, unreadable or malformed file, an empty token, or one that is
// not 32 lower-case hexadecimal digits (logged, without the old value) gets a new token, which
// is saved. Runs once at start-up, before the server starts.
std::string load_remote_control();

// This machine's IPv4 address on the local network: the local address of a UDP socket
// connected (nothing is sent) toward `probe_target`, unless it is 0.0.0.0 or 127.x.
std::optional<std::string> detect_lan_address(std::string_view probe_target = "192.0.2.1");

// The QR code of the text at error-correction level M as one-line SVG: a quiet zone of three
// modules, one square path segment per dark module. None when no code can be made.
std::optional<std::string> render_qr_svg(std::string_view text);

// The answer of remote_control_info: {"qrSvg", "url"}, both null when no address is known.
// The address probe is a parameter so that tests never look beyond the machine.
using LanAddressProbe = std::function<std::optional<std::string>()>;
json::Value build_remote_control_info(std::string_view token, const LanAddressProbe& probe);
// Both null: what the command answers when the server could not start.
json::Value empty_remote_control_info();

}  // namespace quill::core
