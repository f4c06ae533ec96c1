/*
 * Turns the text given for a microphone into a device handle, its names and an optional channel.
 * resolve_device strips the channel suffix, narrows the search to one host if the text starts with
 * a known host name, then takes the first device that matches. Labels and keys come from
 * describe_devices, as they do for the listed microphones, so the ids of both agree. Nothing is
 * kept between calls.
 */
#include "microphones/device_resolution.hpp"

#include <charconv>
#include <vector>

#include "microphones/enumeration.hpp"
#include "microphones/mic_error.hpp"

namespace quill::mic {

namespace {

constexpr std::string_view kChannelMarker = "#channel=";

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Checking the digits first refuses "++2" and "-1"; from_chars then refuses values that do not
  // fit 64 bits.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ChannelSuffix split_channel_suffix(std::string_view preferred) {
  const std::size_t at = preferred.rfind(kChannelMarker);
  if (at != std::string_view::npos) {
    const auto n = parse_unsigned(preferred.substr(at + kChannelMarker.size()));
    if (n && *n >= 1) {
      // "mic#channel=3" gives base "mic" and channel 2, while "mic#channel=0" fails the test above
      // and is returned whole.
      return {std::string(preferred.substr(0, at)), static_cast<std::size_t>(*n - 1)};
    }
  }
  return {std::string(preferred), std::nullopt};
}

ResolvedDevice resolve_device(AudioHost& host, const std::optional<std::string>& preferred) {
  if (!preferred) {
    const std::string display = host.default_host();
    std::shared_ptr<AudioDevice> device;
    try {
      device = host.open(display)->default_input_device();
    } catch (const AudioError&) {
      device = nullptr;
    }
    if (!device) throw MicError("No default microphone found");
    // Described on its own, the device cannot get a " (2)" after its label.
    const auto described = describe_devices({device});
    return {device, described[0].label, described[0].key, display + ":" + described[0].key,
            std::nullopt};
  }

  ChannelSuffix split = split_channel_suffix(*preferred);
  std::vector<HostName> hosts = host.hosts();
  std::optional<std::string> key_only;
  // Only the first colon splits, so a key may contain colons itself.
  const std::size_t colon = split.base.find(':');
  if (colon != std::string::npos) {
    const std::string_view head = std::string_view(split.base).substr(0, colon);
    for (const HostName& h : hosts) {
      if (h.display == head) {
        // The list copies h before the vector is replaced, but the loop's iterators are stale from
        // then on, so the loop has to be left here.
        hosts = {h};
        key_only = split.base.substr(colon + 1);
        break;
      }
    }
  }
  for (const HostName& h : hosts) {
    DeviceList devices;
    try {
      devices = host.open(h.display)->input_devices();
    } catch (const AudioError&) {
      continue;
    }
    for (DescribedDevice& d : describe_devices(devices)) {
      const bool match =
          key_only ? d.key == *key_only : (d.key == split.base || d.label == split.base);
      if (!match) continue;
      std::string canonical = h.display + ":" + d.key;
      return {std::move(d.device), std::move(d.label), std::move(d.key), std::move(canonical),
              split.channel};
    }
  }
  throw MicError("Microphone '" + *preferred + "' not found");
}

}  // namespace quill::mic
