/*
 * Finds the default output device, builds a stream on it and starts it; from then on the stream's
 * callback pulls the monitor signal through fill, next_sample and take. The monitoring flag and
 * the gain are shared atomics read while samples are made, so a change is heard without rebuilding
 * the stream. The interpolation state has no lock of its own and belongs to the callback once the
 * stream plays. A failure while opening ends in an empty result and a log line, not in an
 * exception for the caller.
 */
#include "microphones/monitor_output.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "log/log.hpp"

namespace quill::mic {

namespace {

// c in [-1, 1] scaled, truncated toward zero and held within the integer range.
template <class I>
I scaled(double value, double lo, double hi) {
  // clamp would pass NaN through, and casting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<I>(std::clamp(std::trunc(value), lo, hi));
}

bool output_format_supported(SampleFormat format) noexcept {
  return format == SampleFormat::F32 || format == SampleFormat::I16 ||
         format == SampleFormat::I32 || format == SampleFormat::U16 || format == SampleFormat::U32;
}

}  // namespace

// For I16, 0.5 gives 16383.5 and is stored as 16383, while -1 gives -32767. For U16, silence sits
// at mid-scale: 0 gives 32767.5, stored as 32767.
bool write_output_sample(void* buffer, SampleFormat format, std::size_t i, float x) noexcept {
  const double c = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), -1.0, 1.0);
  switch (format) {
    case SampleFormat::F32:
      static_cast<float*>(buffer)[i] = x;
      return true;
    case SampleFormat::I16:
      static_cast<std::int16_t*>(buffer)[i] = scaled<std::int16_t>(c * 32767.0, -32768.0, 32767.0);
      return true;
    case SampleFormat::I32:
      // Full scale 1.0 gives 2147483648, one more than the type holds; the upper bound brings it
      // to 2147483647 before the cast.
      static_cast<std::int32_t*>(buffer)[i] =
          scaled<std::int32_t>(c * 2147483648.0, -2147483648.0, 2147483647.0);
      return true;
    case SampleFormat::U16:
      static_cast<std::uint16_t*>(buffer)[i] =
          scaled<std::uint16_t>((c * 0.5 + 0.5) * 65535.0, 0.0, 65535.0);
      return true;
    case SampleFormat::U32:
      static_cast<std::uint32_t*>(buffer)[i] =
          scaled<std::uint32_t>((c * 0.5 + 0.5) * 4294967296.0, 0.0, 4294967295.0);
      return true;
    default:
      return false;
  }
}

MonitorSource::MonitorSource(std::shared_ptr<const std::atomic<bool>> monitoring,
                             std::shared_ptr<SampleRing> ring,
                             std::shared_ptr<const std::atomic<float>> gain, double step)
    : monitoring_(std::move(monitoring)),
      ring_(std::move(ring)),
      gain_(std::move(gain)),
      step_(step) {}

// With 3000 samples queued, 2488 are skipped and 512 stay; exactly 2048 are left alone. An empty
// ring yields silence, so an underrun does not stall the callback.
float MonitorSource::take() noexcept {
  const std::size_t queued = ring_->available();
  if (queued > kMonitorBacklog) ring_->skip(queued - kMonitorPrime);
  float x = 0.0f;
  return ring_->pop(x) ? x : 0.0f;
}

float MonitorSource::next_sample() noexcept {
  // Returns before the ring or the interpolation state is touched, so switching monitoring back on
  // continues from the old a_, b_ and position_ without priming again.
  if (!monitoring_->load(std::memory_order_relaxed)) return 0.0f;
  if (!primed_) {
    // Silence until 512 samples are queued; this cushion absorbs uneven delivery from the input
    // side. It is waited for once, since primed_ is not reset.
    if (ring_->available() < kMonitorPrime) return 0.0f;
    a_ = take();
    b_ = take();
    primed_ = true;
  }
  // position_ is the fraction of the way from a_ to b_, and is below 1 here because the loop below
  // brings it back under 1 on each call.
  const float out =
      (static_cast<float>(position_) * (b_ - a_) + a_) * gain_->load(std::memory_order_relaxed);
  position_ += step_;
  // A step above 1 may consume several input samples per output sample, hence a loop. At 44100 Hz
  // in and 48000 Hz out the step is 0.91875: position_ goes 0, 0.91875, then 1.8375, which moves
  // on by one sample and leaves 0.8375.
  while (position_ >= 1.0) {
    a_ = b_;
    b_ = take();
    position_ -= 1.0;
  }
  return out;
}

void MonitorSource::fill(void* buffer, SampleFormat format, std::size_t frames,
                         std::uint16_t channels) noexcept {
  // A channel count of 0 is treated as 1.
  const std::size_t n = std::max<std::uint16_t>(channels, 1);
  for (std::size_t f = 0; f < frames; ++f) {
    const float x = next_sample();
    for (std::size_t c = 0; c < n; ++c) write_output_sample(buffer, format, f * n + c, x);
  }
}

MonitorOutput open_monitor_output(AudioHost& host,
                                  std::shared_ptr<const std::atomic<bool>> monitoring,
                                  std::shared_ptr<SampleRing> ring,
                                  std::shared_ptr<const std::atomic<float>> gain,
                                  std::uint32_t input_rate, Stragglers& stragglers,
                                  std::chrono::milliseconds build_timeout) {
  const auto none = [] {
    core::log_warn("[mic] no output monitoring stream available");
    return MonitorOutput{};
  };
  std::shared_ptr<AudioDevice> device;
  try {
    // A host that cannot be opened and a host without an output device are handled alike: both end
    // as a null device.
    device = host.open(host.default_host())->default_output_device();
  } catch (const AudioError&) {
    device = nullptr;
  }
  if (!device) return none();
  StreamConfig config;
  try {
    config = device->default_output_config();
  } catch (const AudioError& e) {
    core::log_warn(std::string("[mic] output config error: ") + e.what());
    return none();
  }
  // Checked before building because fill ignores the result of write_output_sample; in another
  // format the buffer would stay unwritten.
  if (!output_format_supported(config.format)) {
    core::log_warn("[mic] unsupported output sample format: " +
                   std::string(sample_format_name(config.format)));
    return none();
  }
  // Input samples consumed per output sample. A reported rate of 0 counts as 1, which avoids
  // dividing by zero.
  const double step = static_cast<double>(input_rate) /
                      static_cast<double>(std::max<std::uint32_t>(config.sample_rate, 1));
  auto source = std::make_shared<MonitorSource>(std::move(monitoring), std::move(ring),
                                                std::move(gain), step);
  MonitorOutput output{source, nullptr};
  try {
    // The build thread holds the source too, so a stream built after the time-out never plays
    // into a freed source.
    output.stream = build_with_timeout<std::unique_ptr<AudioStream>>(
        stragglers, build_timeout,
        [device, config, source] { return device->build_output_stream(config, *source); });
  } catch (const AudioError& e) {
    core::log_warn(std::string("[mic] build output stream failed: ") + e.what());
    return none();
  }
  try {
    output.stream->play();
  } catch (const AudioError& e) {
    core::log_warn(std::string("[mic] output play failed: ") + e.what());
    // The stream goes before the source it reads from.
    output.stream.reset();
    return none();
  }
  return output;
}

}  // namespace quill::mic
