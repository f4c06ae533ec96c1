#pragma once

// A scripted audio layer for tests: hosts, devices and their failures are set up front; the
// test plays the audio thread, feeding input streams and pulling output streams.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "microphones/audio_host.hpp"

namespace quill::mic {

// One stream the code under test built. Shared between the stream object it holds and the test.
class FakeStreamState {
 public:
  // Audio thread stand-in: hands interleaved samples to the input callback. False when the
  // stream is closed or not started.
  bool feed(const std::vector<float>& samples);
  // Audio thread stand-in: asks the output callback for `frames` frames (of the stream's
  // channels and format); empty when the stream is closed or not started.
  std::vector<float> pull_f32(std::size_t frames);
  bool pull(void* buffer, std::size_t frames);
  // Makes the stream report an error to its owner.
  void report_error(std::string text);

  bool playing() const;
  bool closed() const;
  StreamConfig config() const { return config_; }

  // The stream object's side.
  void start();
  void close();
  std::optional<std::string> take_error();

 private:
  friend class FakeDevice;
  bool feed_block(const InputBlock& block);

  mutable std::mutex mutex_;
  StreamConfig config_;
  InputSink* sink_ = nullptr;
  OutputSource* source_ = nullptr;
  bool playing_ = false;
  bool closed_ = false;
  std::optional<std::string> error_;
};

struct FakeDeviceScript {
  std::optional<std::string> label;       // none: the host cannot describe it
  std::optional<std::string> identifier;  // none: the host has no identifier for it
  std::variant<StreamConfig, std::string> input_config = StreamConfig{1, 48000, SampleFormat::F32};
  std::variant<StreamConfig, std::string> output_config = std::string("no output");
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  std::chrono::milliseconds build_delay{0};  // a driver that takes its time
};

class FakeDevice final : public AudioDevice {
 public:
  explicit FakeDevice(FakeDeviceScript script) : script_(std::move(script)) {}

  std::string description() const override;
  std::string identifier() const override;
  StreamConfig default_input_config() const override;
  StreamConfig default_output_config() const override;
  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config,
                                                  InputSink& sink) override;
  std::unique_ptr<AudioStream> build_output_stream(const StreamConfig& config,
                                                   OutputSource& source) override;

  // The streams built so far, oldest first (closed ones included).
  std::vector<std::shared_ptr<FakeStreamState>> inputs() const;
  std::vector<std::shared_ptr<FakeStreamState>> outputs() const;
  // The newest stream still open, or null.
  std::shared_ptr<FakeStreamState> open_input() const;
  std::shared_ptr<FakeStreamState> open_output() const;

  void set_script(FakeDeviceScript script);

 private:
  mutable std::mutex mutex_;
  FakeDeviceScript script_;
  std::vector<std::shared_ptr<FakeStreamState>> inputs_;
  std::vector<std::shared_ptr<FakeStreamState>> outputs_;
};

struct FakeHostScript {
  HostName name;
  std::optional<std::string> open_error;
  std::optional<std::string> enumerate_error;
  std::vector<std::shared_ptr<FakeDevice>> devices;  // input devices, in the host's order
  std::shared_ptr<FakeDevice> default_input;
  std::shared_ptr<FakeDevice> default_output;
};

// Hosts are walked in the order given; the last one is the default host.
class FakeAudioHost final : public AudioHost {
 public:
  explicit FakeAudioHost(std::vector<FakeHostScript> hosts) : hosts_(std::move(hosts)) {}

  std::vector<HostName> hosts() const override;
  std::string default_host() const override;
  std::unique_ptr<HostApi> open(std::string_view display_name) override;

 private:
  std::vector<FakeHostScript> hosts_;
};

std::shared_ptr<FakeDevice> fake_device(FakeDeviceScript script);

}  // namespace quill::mic
