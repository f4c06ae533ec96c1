#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "microphones/audio_host.hpp"
#include "microphones/mic_service.hpp"
#include "webview/application.hpp"

namespace quill::desktop {

// The process's microphones, opened on first use: the audio layer probes its devices when it
// starts, which start-up need not wait for. The monitor gain is kept until then. Any thread.
class Microphones {
 public:
  using HostFactory = std::function<std::shared_ptr<mic::AudioHost>()>;
  explicit Microphones(HostFactory factory) : factory_(std::move(factory)) {}

  // Clamped to [0, 2]; heard at once by running captures.
  void set_monitor_gain(float gain);
  float monitor_gain();
  // The service, made on the first call. Throws mic::MicError when the audio layer cannot start.
  mic::MicService& service();

 private:
  HostFactory factory_;
  std::mutex mutex_;  // guards service_ and gain_
  std::unique_ptr<mic::MicService> service_;
  float gain_ = 0.65F;
};

// Whether `name` is one of the four microphone commands.
bool is_microphone_command(std::string_view name);

// list_microphones {combineChannels?}, start_mic_capture {captureId, preferred?, options?
// {emit_audio?}, onSamples: the page's channel, which receives {sample_rate, samples} blocks},
// set_mic_monitoring {captureId, enabled}, stop_mic_capture {captureId}: the arguments are read
// by the microphones' own command layer (microphones/mic_commands.hpp). Main loop; a capture's
// start waits for its device.
void run_microphone_command(Microphones& microphones, Application& app, const CommandCall& call,
                            const Responder& respond);

}  // namespace quill::desktop
