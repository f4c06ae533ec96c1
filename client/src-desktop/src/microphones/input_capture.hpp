#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "microphones/audio_host.hpp"
#include "microphones/sample_ring.hpp"

namespace quill::mic {

// What the audio thread tells the worker about one block besides its samples.
struct BlockInfo {
  std::uint32_t samples = 0;  // interleaved samples of the block
  std::uint16_t loudest = 0;  // the channel with the most energy in it
};

// The loudest of `channels` energies: the largest under the total order of floats (a positive NaN
// above every number), the highest index on a tie.
std::uint16_t loudest_channel(const float* energies, std::uint16_t channels) noexcept;

// The input stream's callback state. The audio thread converts each block to floats, measures
// its channels and hands samples and measurement to the device's worker through two lock-free
// rings; a block that does not fit whole is dropped. The worker takes blocks with pop_block.
class InputCapture final : public InputSink {
 public:
  // Room for half a second of the stream.
  InputCapture(std::uint16_t channels, std::uint32_t sample_rate);

  // Audio thread. F32 is taken as it is, I32 scaled by 2^-31, I16 divided by 32767; blocks of
  // any other format are dropped.
  void on_input(const InputBlock& block) noexcept override;

  // Worker thread: the oldest waiting block into `samples` (resized to it), or false.
  bool pop_block(BlockInfo& info, std::vector<float>& samples);

  std::uint16_t channels() const noexcept { return channels_; }
  // Blocks lost because the worker fell behind. Any thread.
  std::uint64_t dropped_blocks() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::uint16_t channels_;
  std::vector<float> energies_;  // audio thread only
  SampleRing samples_;
  SpscRing<BlockInfo> blocks_;
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace quill::mic
