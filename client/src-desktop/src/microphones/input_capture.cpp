/*
 * Carries audio from the stream's callback to the worker without locks. on_input converts a block,
 * sums the energy of each channel and pushes the samples, then the entry describing them;
 * pop_block takes the entry first and then that many samples. The rings stay in step because a
 * block goes in whole or not at all. Each side has a single thread.
 */
#include "microphones/input_capture.hpp"

#include <algorithm>
#include <bit>

namespace quill::mic {

namespace {

// Orders float bit patterns as the IEEE total order does.
std::uint32_t total_order_key(float x) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  // Negative values are inverted so that larger magnitudes sort lower, and the others are moved
  // above them: -2 gives 0x3FFFFFFF, -1 gives 0x407FFFFF and 1 gives 0xBF800000.
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

float to_float(SampleFormat format, const void* data, std::size_t i) noexcept {
  switch (format) {
    case SampleFormat::F32:
      return static_cast<const float*>(data)[i];
    case SampleFormat::I32:
      // A double holds every 32-bit integer exactly, so rounding happens once, in the final cast.
      return static_cast<float>(static_cast<double>(static_cast<const std::int32_t*>(data)[i]) /
                                2147483648.0);
    case SampleFormat::I16:
      // The lowest input, -32768, comes out slightly below -1.
      return static_cast<float>(static_cast<const std::int16_t*>(data)[i]) / 32767.0f;
    default:
      return 0.0f;
  }
}

}  // namespace

std::uint16_t loudest_channel(const float* energies, std::uint16_t channels) noexcept {
  std::uint16_t best = 0;
  for (std::uint16_t c = 1; c < channels; ++c) {
    // With >= a later channel wins a tie: energies 4, 9, 9 give channel 2.
    if (total_order_key(energies[c]) >= total_order_key(energies[best])) best = c;
  }
  return best;
}

// The other members are sized from channels_, which is declared first and so is set first. Stereo
// at 48000 Hz gets room for 48000 samples, while mono at 8000 Hz would need 4000 and gets the
// minimum of 16384.
InputCapture::InputCapture(std::uint16_t channels, std::uint32_t sample_rate)
    : channels_(std::max<std::uint16_t>(channels, 1)),
      energies_(channels_, 0.0f),
      samples_(std::max<std::size_t>(std::size_t{sample_rate} / 2 * channels_, 16384)),
      blocks_(512) {}

void InputCapture::on_input(const InputBlock& block) noexcept {
  const bool known = block.format == SampleFormat::F32 || block.format == SampleFormat::I32 ||
                     block.format == SampleFormat::I16;
  // The sample count has to fit the 32-bit field of BlockInfo.
  if (!known || block.samples == 0 || block.samples > 0xFFFFFFFFu) return;
  // Both rings are checked before either is written. Only this thread fills them, so the free
  // space cannot shrink before the pushes below.
  if (samples_.free_space() < block.samples || blocks_.free_space() < 1) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::fill(energies_.begin(), energies_.end(), 0.0f);
  // A fixed buffer on the stack avoids allocating in the audio callback.
  float chunk[256];
  std::size_t channel = 0;
  for (std::size_t at = 0; at < block.samples;) {
    const std::size_t n = std::min<std::size_t>(256, block.samples - at);
    for (std::size_t i = 0; i < n; ++i) {
      const float x = to_float(block.format, block.data, at + i);
      chunk[i] = x;
      energies_[channel] += x * x;
      // The channel runs on across chunks, as 256 need not be a multiple of the channel count:
      // with 3 channels the second chunk starts at channel 1.
      if (++channel == channels_) channel = 0;
    }
    samples_.push(chunk, n);
    at += n;
  }
  blocks_.push(BlockInfo{static_cast<std::uint32_t>(block.samples),
                         loudest_channel(energies_.data(), channels_)});
}

bool InputCapture::pop_block(BlockInfo& info, std::vector<float>& samples) {
  if (!blocks_.pop(info)) return false;
  samples.resize(info.samples);
  std::size_t got = 0;
  while (got < info.samples) {
    // The samples were pushed before the block's entry, so they are all there.
    got += samples_.pop(samples.data() + got, info.samples - got);
  }
  return true;
}

}  // namespace quill::mic
