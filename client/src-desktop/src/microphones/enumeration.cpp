/*
 * Lists the microphones of every audio host and writes the list as JSON. describe_devices gives
 * each device a label and a key, and list_microphones builds the ids from them, one per device or
 * one per channel. A host or device that fails is skipped so that the others still appear. An
 * error is raised only if the list stays empty and some host failed to list its devices.
 */
#include "microphones/enumeration.hpp"

#include <map>
#include <set>
#include <utility>

#include "json/format.hpp"
#include "microphones/mic_error.hpp"

namespace quill::mic {

std::vector<DescribedDevice> describe_devices(const DeviceList& devices) {
  std::vector<DescribedDevice> described;
  described.reserve(devices.size());
  std::map<std::string, int> seen_labels;
  for (const auto& device : devices) {
    std::string label;
    try {
      label = device->description();
    } catch (const AudioError&) {
      label = "(unknown)";
    }
    // The count goes by the label before any suffix: three devices called "USB Mic" become "USB
    // Mic", "USB Mic (2)" and "USB Mic (3)".
    const int count = ++seen_labels[label];
    if (count > 1) label += " (" + std::to_string(count) + ")";
    std::string key;
    try {
      key = device->identifier();
    } catch (const AudioError&) {
      // The label already has its suffix here, so two equally named devices without identifiers
      // still get different keys.
      key = label;
    }
    described.push_back({device, std::move(label), std::move(key)});
  }
  return described;
}

std::vector<MicrophoneInfo> list_microphones(AudioHost& host,
                                             std::optional<bool> combine_channels) {
  std::vector<MicrophoneInfo> result;
  std::vector<std::string> errors;
  // Only an explicit false splits the channels; an absent value lists whole devices.
  const bool split_channels = combine_channels.has_value() && !*combine_channels;
  for (const HostName& name : host.hosts()) {
    std::unique_ptr<HostApi> api;
    try {
      api = host.open(name.display);
    } catch (const AudioError&) {
      // A host that cannot be opened is passed over without a trace, unlike one that opens but
      // cannot list its devices, whose error is kept.
      continue;
    }
    DeviceList devices;
    try {
      devices = api->input_devices();
    } catch (const AudioError& e) {
      errors.push_back(name.display + ": " + e.what());
      continue;
    }
    std::set<std::string> seen_ids;
    for (const DescribedDevice& d : describe_devices(devices)) {
      StreamConfig config;
      try {
        config = d.device->default_input_config();
      } catch (const AudioError&) {
        // Skipped before its id is recorded, so a later device with the same id can still be
        // listed.
        continue;
      }
      std::string id = name.display + ":" + d.key;
      if (!seen_ids.insert(id).second) continue;
      if (split_channels && config.channels >= 2) {
        // Channels count from 1 in ids, as split_channel_suffix expects. The counter is wider than
        // 16 bits, so the loop also ends for 65535 channels.
        for (unsigned n = 1; n <= config.channels; ++n) {
          result.push_back({id + "#channel=" + std::to_string(n),
                            d.label + " (Channel " + std::to_string(n) + ")", name.display,
                            config.channels});
        }
      } else {
        result.push_back({std::move(id), d.label, name.display, config.channels});
      }
    }
  }
  // Errors are dropped as soon as one microphone was found, and an empty list without errors is a
  // normal answer.
  if (result.empty() && !errors.empty()) {
    std::string joined;
    for (const std::string& e : errors) {
      if (!joined.empty()) joined += "; ";
      joined += e;
    }
    throw MicError("input devices: " + joined);
  }
  return result;
}

std::string microphones_json(const std::vector<MicrophoneInfo>& microphones) {
  std::string out = "[";
  for (std::size_t i = 0; i < microphones.size(); ++i) {
    const MicrophoneInfo& m = microphones[i];
    if (i > 0) out.push_back(',');
    out += "{\"id\":";
    // Names come from the system and may hold quotes or control characters, so every text is
    // escaped.
    json::write_json_escaped_str(out, m.id);
    out += ",\"name\":";
    json::write_json_escaped_str(out, m.name);
    out += ",\"host\":";
    json::write_json_escaped_str(out, m.host);
    out += ",\"channel_count\":";
    json::write_u64(out, m.channel_count);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace quill::mic
