#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "microphones/sample_sink.hpp"

namespace quill::mic {

// Samples a capture keeps before they are sent: half a second at 48 kHz.
inline constexpr std::size_t kCaptureQueueLimit = 24000;

// One capture: a channel of its device going to the page's channel.
struct Capture {
  std::optional<std::size_t> channel;  // none: the loudest channel of each block
  std::deque<float> queue;             // not yet sent; the newest kCaptureQueueLimit
  std::shared_ptr<SampleSink> sink;
  bool monitor = false;  // played back through the speakers while the device monitors
};

using CaptureMap = std::unordered_map<std::string, std::shared_ptr<Capture>>;

// Hands one interleaved block to every capture: each takes its channel (or the loudest one), a
// channel the frame lacks giving silence. With `mix` set, appends to `monitor_mix` the mean of
// the distinct channels of the monitoring captures, frame by frame (nothing when none monitors).
void route_block(std::span<const float> block, std::uint16_t channels, std::uint16_t loudest,
                 CaptureMap& captures, bool mix, std::vector<float>& monitor_mix);

// Whether some capture monitors. The caller holds the map's lock.
bool any_monitor(const CaptureMap& captures);

}  // namespace quill::mic
