#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "microphones/audio_host.hpp"

namespace quill::mic {

struct MicrophoneInfo {
  std::string id;    // host display name, ":", device key; "#channel=n" for one channel
  std::string name;  // shown to the user
  std::string host;  // host display name
  std::uint16_t channel_count = 0;
};

// A device with the label and key that ids are made of.
struct DescribedDevice {
  std::shared_ptr<AudioDevice> device;
  // The host's name for it, "(unknown)" when it has none. A label that an earlier device of the
  // same host already has gets " (2)", " (3)", … so that identical microphones can be told apart.
  std::string label;
  // The host's identifier, or the label when the host has none.
  std::string key;
};

// Labels and keys of one host's devices, in the host's order.
std::vector<DescribedDevice> describe_devices(const DeviceList& devices);

// The input devices of every host, hosts in walk order, devices in each host's order. With
// `combine_channels` false a device of two or more channels is listed once per channel. A device
// is listed once per id; devices that share a label but not an id are all listed. Throws
// MicError "input devices: …" when nothing was found and some host could not list its devices.
// Any thread; keeps no state.
std::vector<MicrophoneInfo> list_microphones(AudioHost& host, std::optional<bool> combine_channels);

// The compact JSON array of the answer: objects with id, name, host, channel_count in that order.
std::string microphones_json(const std::vector<MicrophoneInfo>& microphones);

}  // namespace quill::mic
