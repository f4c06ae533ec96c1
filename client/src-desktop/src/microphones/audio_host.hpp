#pragma once

// The audio layer the microphones are built on: hosts, their devices, and input and output
// streams. PortAudio implements it here (portaudio_host.hpp); the tests' scripted fake
// (tests/microphones/fake_audio_host.hpp) implements it for them. A Windows build puts its own
// hosts behind the same interface.
//
// Every operation that can fail throws AudioError with the audio layer's own text. Handles may be
// used from any thread; the implementation serialises what its library needs serialised.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quill::mic {

class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// In the audio layer's order; the names are those the logs show ("F32", "U16").
enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// One block of interleaved input samples as the host delivers it: `data` points at `samples`
// values of `format` (F32 as float, I16 as int16_t, I32 as int32_t).
struct InputBlock {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;
};

// Called on the host's audio thread. Must not allocate, lock, block or log.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void on_input(const InputBlock& block) noexcept = 0;
};

// Fills an interleaved output buffer of `frames` frames of `channels` samples in `format`.
// Called on the host's audio thread. Must not allocate, lock, block or log.
class OutputSource {
 public:
  virtual ~OutputSource() = default;
  virtual void fill(void* buffer, SampleFormat format, std::size_t frames,
                    std::uint16_t channels) noexcept = 0;
};

// An open stream. Destroying it closes it; once the destructor returns, its callback is not
// running and will not run again.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Starts the stream. Throws AudioError.
  virtual void play() = 0;
  // An error the host reported for the running stream since the last call, or none. The audio
  // thread only marks errors; the stream's owner collects them here to log them. Any thread.
  virtual std::optional<std::string> take_error() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The human-readable name. Throws AudioError when the host cannot describe the device.
  virtual std::string description() const = 0;
  // The host's identifier text: lowercase host tag, ":", native id. Stays the same for the same
  // device across runs. Throws AudioError when the host has none.
  virtual std::string identifier() const = 0;
  virtual StreamConfig default_input_config() const = 0;
  virtual StreamConfig default_output_config() const = 0;
  // Both take the host's default buffer size. The sink or source must outlive the stream.
  virtual std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config,
                                                          InputSink& sink) = 0;
  virtual std::unique_ptr<AudioStream> build_output_stream(const StreamConfig& config,
                                                           OutputSource& source) = 0;
};

using DeviceList = std::vector<std::shared_ptr<AudioDevice>>;

class HostApi {
 public:
  virtual ~HostApi() = default;
  // The devices that support input, in the host's order. Throws AudioError.
  virtual DeviceList input_devices() = 0;
  virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
  virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
};

struct HostName {
  std::string display;  // "ALSA", "WASAPI": the first part of a microphone id
  std::string tag;      // "alsa", "wasapi": the first part of a device identifier
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Every host in the order they are walked; the default host comes last.
  virtual std::vector<HostName> hosts() const = 0;
  virtual std::string default_host() const = 0;
  // Opens a host by its display name. Throws AudioError.
  virtual std::unique_ptr<HostApi> open(std::string_view display_name) = 0;
  // Reads the device list afresh where the host keeps one, so that a microphone plugged in
  // since is found. Called before each listing.
  virtual void refresh() {}
};

}  // namespace quill::mic
