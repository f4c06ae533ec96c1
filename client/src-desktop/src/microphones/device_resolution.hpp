#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "microphones/audio_host.hpp"

namespace quill::mic {

struct ChannelSuffix {
  std::string base;                    // the text before "#channel=", or all of it
  std::optional<std::size_t> channel;  // 0-based
};

// Splits "id#channel=n" (n an unsigned decimal from 1, an optional "+" before it, within 64
// bits) into the id and channel n - 1. Anything else is no channel, and the base is the whole
// text, suffix included.
ChannelSuffix split_channel_suffix(std::string_view preferred);

struct ResolvedDevice {
  std::shared_ptr<AudioDevice> device;
  std::string label;
  std::string key;
  std::string canonical_id;  // host display name, ":", key; never with a channel suffix
  std::optional<std::size_t> channel;
};

// The device a capture opens. None preferred: the default host's default input ("No default
// microphone found" without one). "HOST:key" with a known host display name searches that host
// by key; any other text searches every host in walk order by key or label. Throws MicError
// "Microphone '…' not found" with the text as given. Any thread.
ResolvedDevice resolve_device(AudioHost& host, const std::optional<std::string>& preferred);

}  // namespace quill::mic
