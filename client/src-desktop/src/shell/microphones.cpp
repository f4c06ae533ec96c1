/*
 * Creates the microphone service on first need and runs the page's four microphone commands on it.
 * A command first obtains the service, then passes its arguments to the matching function of the
 * command layer and parses the JSON text that comes back for the responder. For a started capture,
 * a sink carries the sample blocks to the calling window's channel. One mutex covers both the
 * creation of the service and the gain, so a gain set early reaches the service when it is made.
 */
#include "shell/microphones.hpp"

#include <cmath>

#include "json/text_decoder.hpp"
#include "microphones/mic_commands.hpp"
#include "microphones/mic_error.hpp"
#include "microphones/sample_sink.hpp"
#include "webview/bridge_protocol.hpp"

namespace quill::desktop {

namespace {

// A capture's blocks go to the page's channel of the window that started it.
class ChannelSink final : public mic::SampleSink {
 public:
  explicit ChannelSink(Channel channel) : channel_(std::move(channel)) {}
  std::optional<std::string> send(std::string_view json) override {
    if (channel_.send_text(json)) return std::nullopt;
    return std::string("the window of this capture is closed");
  }

 private:
  Channel channel_;
};

}  // namespace

void Microphones::set_monitor_gain(float gain) {
  const std::lock_guard lock(mutex_);
  // NaN becomes 0; otherwise -1 gives 0 and 3 gives 2. The clamped value is kept even when a
  // service exists.
  gain_ = std::isnan(gain) ? 0.0F : std::fmin(2.0F, std::fmax(0.0F, gain));
  if (service_) service_->set_monitor_gain(gain_);
}

float Microphones::monitor_gain() {
  const std::lock_guard lock(mutex_);
  return service_ ? service_->monitor_gain() : gain_;
}

// The lock is held while the factory runs, so callers arriving together wait and get the same
// service. When the factory throws, service_ stays empty and the next call tries again. The
// returned reference outlives the lock because service_ is not replaced once set.
mic::MicService& Microphones::service() {
  const std::lock_guard lock(mutex_);
  if (!service_) {
    try {
      service_ = std::make_unique<mic::MicService>(factory_());
    } catch (const std::exception& error) {
      throw mic::MicError(error.what());
    }
    service_->set_monitor_gain(gain_);
  }
  return *service_;
}

bool is_microphone_command(std::string_view name) {
  return name == "list_microphones" || name == "start_mic_capture" ||
         name == "set_mic_monitoring" || name == "stop_mic_capture";
}

void run_microphone_command(Microphones& microphones, Application& app, const CommandCall& call,
                            const Responder& respond) {
  // This covers only a missing audio layer; a MicError from the command itself is still answered
  // as a failure.
  const bool never_fails = call.name == "set_mic_monitoring" || call.name == "stop_mic_capture";
  mic::MicService* service = nullptr;
  try {
    service = &microphones.service();
  } catch (const mic::MicError& error) {
    // Without an audio layer there is nothing to switch or stop.
    if (never_fails) {
      respond.ok(nullptr);
    } else {
      respond.fail(error.what());
    }
    return;
  }
  try {
    std::string answer;
    if (call.name == "list_microphones") {
      answer = mic::list_microphones_command(*service, call.args);
    } else if (call.name == "start_mic_capture") {
      const json::Value* on_samples =
          call.args.is_object() ? call.args.as_object().find("onSamples") : nullptr;
      const std::optional<std::uint64_t> channel =
          on_samples != nullptr ? channel_id_of(*on_samples) : std::nullopt;
      // Checked before the capture starts, so a call without a usable channel opens no device.
      if (!channel) throw mic::MicError("invalid args: `onSamples` must be a channel");
      auto sink = std::make_shared<ChannelSink>(Channel(app, call.window_label, *channel));
      answer = mic::start_mic_capture_command(*service, call.args, std::move(sink));
    } else if (call.name == "set_mic_monitoring") {
      answer = mic::set_mic_monitoring_command(*service, call.args);
    } else {
      // Stop is the fallback branch: callers must filter names with is_microphone_command, or an
      // unknown one would end up here.
      answer = mic::stop_mic_capture_command(*service, call.args);
    }
    respond.ok(json::parse(answer));
  } catch (const mic::MicError& error) {
    respond.fail(error.what());
  }
}

}  // namespace quill::desktop
