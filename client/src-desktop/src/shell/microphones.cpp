#include "shell/microphones.hpp"

#include <cmath>

#include "json/text_decoder.hpp"
#include "microphones/enumeration.hpp"
#include "microphones/mic_error.hpp"
#include "microphones/sample_sink.hpp"
#include "webview/bridge_protocol.hpp"
#include "webview/command_args.hpp"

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
  gain_ = std::isnan(gain) ? 0.0F : std::fmin(2.0F, std::fmax(0.0F, gain));
  if (service_) service_->set_monitor_gain(gain_);
}

float Microphones::monitor_gain() {
  const std::lock_guard lock(mutex_);
  return service_ ? service_->monitor_gain() : gain_;
}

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
  const CommandArgs args(call.name, call.args);
  try {
    if (call.name == "list_microphones") {
      const std::optional<bool> combine = args.optional_boolean("combineChannels");
      respond.ok(json::parse(mic::microphones_json(microphones.service().list_microphones(combine))));
    } else if (call.name == "start_mic_capture") {
      const std::string capture_id = args.text("captureId");
      const std::optional<std::string> preferred = args.optional_text("preferred");
      const json::Value* emit_audio = args.object("options").find("emit_audio");
      if (emit_audio == nullptr || !emit_audio->is_bool()) {
        throw args.refusal("options", "expected an object with the boolean emit_audio");
      }
      const std::optional<std::uint64_t> channel = channel_id_of(args.value("onSamples"));
      if (!channel) throw args.refusal("onSamples", "expected a channel");
      auto sink = std::make_shared<ChannelSink>(Channel(app, call.window_label, *channel));
      respond.ok(microphones.service().start_capture(
          capture_id, preferred, mic::MicCaptureOptions{emit_audio->as_bool()}, std::move(sink)));
    } else if (call.name == "set_mic_monitoring") {
      const std::string capture_id = args.text("captureId");
      const bool enabled = args.boolean("enabled");
      microphones.service().set_monitoring(capture_id, enabled);
      respond.ok(nullptr);
    } else {
      microphones.service().stop_capture(args.text("captureId"));
      respond.ok(nullptr);
    }
  } catch (const mic::MicError& error) {
    // Switching monitoring and stopping never fail: without microphones there is nothing to do.
    if (call.name == "set_mic_monitoring" || call.name == "stop_mic_capture") {
      respond.ok(nullptr);
    } else {
      respond.fail(error.what());
    }
  }
}

}  // namespace quill::desktop
