/*
 * Splits interleaved input into one queue per capture and builds the mono mix for the speakers.
 * route_block first feeds the queues and notes which channels are monitored, then walks the block
 * a second time for the mix. It and any_monitor work on the shared map without locking, so the
 * lock is the caller's job.
 */
#include "microphones/capture_routing.hpp"

#include <algorithm>

namespace quill::mic {

void route_block(std::span<const float> block, std::uint16_t channels, std::uint16_t loudest,
                 CaptureMap& captures, bool mix, std::vector<float>& monitor_mix) {
  // A step of 0 would keep the frame loops below from advancing.
  const std::size_t n = std::max<std::uint16_t>(channels, 1);
  const auto sample_at = [&](std::size_t frame_start, std::size_t index) {
    // The last frame may be short: with 5 samples and n = 2 the frame at 4 has length 1, so index
    // 1 reads as silence.
    const std::size_t frame_length = std::min(n, block.size() - frame_start);
    return index < frame_length ? block[frame_start + index] : 0.0f;
  };
  std::vector<std::size_t> monitored;
  for (auto& [id, capture] : captures) {
    const std::size_t index = capture->channel.value_or(loudest);
    for (std::size_t f = 0; f < block.size(); f += n) capture->queue.push_back(sample_at(f, index));
    while (capture->queue.size() > kCaptureQueueLimit) capture->queue.pop_front();
    if (capture->monitor) monitored.push_back(index);
  }
  if (!mix || monitored.empty()) return;
  std::sort(monitored.begin(), monitored.end());
  // Two captures monitoring the same channel must not count it twice in the mean.
  monitored.erase(std::unique(monitored.begin(), monitored.end()), monitored.end());
  const float count = static_cast<float>(monitored.size());
  for (std::size_t f = 0; f < block.size(); f += n) {
    float sum = 0.0f;
    for (std::size_t index : monitored) sum += sample_at(f, index);
    monitor_mix.push_back(sum / count);
  }
}

bool any_monitor(const CaptureMap& captures) {
  return std::any_of(captures.begin(), captures.end(),
                     [](const auto& entry) { return entry.second->monitor; });
}

}  // namespace quill::mic
