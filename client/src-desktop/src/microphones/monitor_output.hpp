#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "microphones/audio_host.hpp"
#include "microphones/sample_ring.hpp"
#include "microphones/stragglers.hpp"

namespace quill::mic {

// Samples the monitor waits for before it starts playing.
inline constexpr std::size_t kMonitorPrime = 512;
// A backlog beyond this many samples is dropped down to kMonitorPrime, so the singers never hear
// themselves later than a few blocks.
inline constexpr std::size_t kMonitorBacklog = 4 * 512;
// Room of the ring between the worker and the output callback.
inline constexpr std::size_t kMonitorRing = 24000;

// Writes sample x to index i of an output buffer of `format`: floats unclamped; integers from x
// clamped to [-1, 1], truncated toward zero, NaN as zero level. False for other formats.
bool write_output_sample(void* buffer, SampleFormat format, std::size_t i, float x) noexcept;

// The monitor signal at the output rate: the ring's samples (at the input rate) played by linear
// interpolation, times the monitor gain. Lives with its output stream; its callback is the only
// consumer of the ring. Allocates, locks and logs nothing.
class MonitorSource final : public OutputSource {
 public:
  MonitorSource(std::shared_ptr<const std::atomic<bool>> monitoring,
                std::shared_ptr<SampleRing> ring, std::shared_ptr<const std::atomic<float>> gain,
                double step);

  // The next output sample. Audio thread.
  float next_sample() noexcept;
  // Every channel of a frame gets the same sample. Audio thread.
  void fill(void* buffer, SampleFormat format, std::size_t frames,
            std::uint16_t channels) noexcept override;

 private:
  float take() noexcept;

  std::shared_ptr<const std::atomic<bool>> monitoring_;
  std::shared_ptr<SampleRing> ring_;
  std::shared_ptr<const std::atomic<float>> gain_;
  double step_;
  double position_ = 0.0;
  float a_ = 0.0f;
  float b_ = 0.0f;
  bool primed_ = false;
};

// An open monitor output: the stream and the source it plays (the stream goes first).
struct MonitorOutput {
  std::shared_ptr<MonitorSource> source;
  std::unique_ptr<AudioStream> stream;
  explicit operator bool() const { return stream != nullptr; }
};

// Opens the monitor output on the default host's default output device, at that device's
// default configuration; logs each failure ("[mic] …") and gives an empty result then. The build
// is given `build_timeout`. Worker thread.
MonitorOutput open_monitor_output(AudioHost& host,
                                  std::shared_ptr<const std::atomic<bool>> monitoring,
                                  std::shared_ptr<SampleRing> ring,
                                  std::shared_ptr<const std::atomic<float>> gain,
                                  std::uint32_t input_rate, Stragglers& stragglers,
                                  std::chrono::milliseconds build_timeout);

}  // namespace quill::mic
