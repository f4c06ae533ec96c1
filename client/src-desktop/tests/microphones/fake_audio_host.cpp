/*
 * Plays back scripted audio hosts in memory, with no audio thread of its own. Opening a host
 * yields an API object that hands out the scripted devices; a device builds streams and keeps a
 * shared state for each, which the test uses to push input, pull output or report errors. Data
 * flows only between play() and the destruction of the stream object. The state outlives that
 * object, so a test can still ask whether a stream was closed.
 */
#include "microphones/fake_audio_host.hpp"

#include <thread>
#include <utility>

namespace quill::mic {

namespace {

class FakeStream final : public AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeStreamState> state, std::optional<std::string> play_error)
      : state_(std::move(state)), play_error_(std::move(play_error)) {}
  ~FakeStream() override {
    // Once this returns no callback runs, as with a real host.
    state_->close();
  }
  void play() override;
  std::optional<std::string> take_error() override;

 private:
  std::shared_ptr<FakeStreamState> state_;
  std::optional<std::string> play_error_;
};

// Works on its own copy of the host script, but the devices in it are shared pointers, so streams
// built through any opened host show up on the device objects the test holds.
class FakeHostApi final : public HostApi {
 public:
  explicit FakeHostApi(const FakeHostScript& script) : script_(script) {}
  DeviceList input_devices() override {
    if (script_.enumerate_error) throw AudioError(*script_.enumerate_error);
    return DeviceList(script_.devices.begin(), script_.devices.end());
  }
  std::shared_ptr<AudioDevice> default_input_device() override { return script_.default_input; }
  std::shared_ptr<AudioDevice> default_output_device() override { return script_.default_output; }

 private:
  FakeHostScript script_;
};

}  // namespace

void FakeStream::play() {
  // Throws before the state is started, so after a failed play the stream still refuses to feed or
  // pull.
  if (play_error_) throw AudioError(*play_error_);
  state_->start();
}

std::optional<std::string> FakeStream::take_error() {
  return state_->take_error();
}

void FakeStreamState::start() {
  std::lock_guard lock(mutex_);
  playing_ = true;
}

void FakeStreamState::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::optional<std::string> FakeStreamState::take_error() {
  std::lock_guard lock(mutex_);
  // Clears the error while reading it, so each report is delivered once. A second report before
  // the owner asks replaces the first.
  return std::exchange(error_, std::nullopt);
}

bool FakeStreamState::feed_block(const InputBlock& block) {
  std::lock_guard lock(mutex_);
  if (closed_ || !playing_ || sink_ == nullptr) return false;
  // The callback runs with the mutex held, which makes close() wait for a running callback to
  // finish. For the same reason a sink must not close or query its own stream from inside
  // on_input, as the mutex is not recursive.
  sink_->on_input(block);
  return true;
}

bool FakeStreamState::feed(const std::vector<float>& samples) {
  // The count is of samples over all channels, not of frames: 480 stereo frames are passed as 960.
  return feed_block({SampleFormat::F32, samples.data(), samples.size()});
}

bool FakeStreamState::pull(void* buffer, std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (closed_ || !playing_ || source_ == nullptr) return false;
  source_->fill(buffer, config_.format, frames, config_.channels);
  return true;
}

std::vector<float> FakeStreamState::pull_f32(std::size_t frames) {
  // Sized in floats, frames times channels, so the stream has to be built with the F32 format:
  // pull() fills the buffer in whatever format the stream has. A channel count of 0 is treated as
  // 1.
  std::vector<float> out(frames * std::max<std::uint16_t>(config_.channels, 1));
  if (!pull(out.data(), frames)) return {};
  return out;
}

void FakeStreamState::report_error(std::string text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

bool FakeStreamState::playing() const {
  std::lock_guard lock(mutex_);
  return playing_ && !closed_;
}

bool FakeStreamState::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string FakeDevice::description() const {
  std::lock_guard lock(mutex_);
  if (!script_.label) throw AudioError("no description");
  return *script_.label;
}

std::string FakeDevice::identifier() const {
  std::lock_guard lock(mutex_);
  if (!script_.identifier) throw AudioError("no identifier");
  return *script_.identifier;
}

StreamConfig FakeDevice::default_input_config() const {
  std::lock_guard lock(mutex_);
  if (const auto* error = std::get_if<std::string>(&script_.input_config)) throw AudioError(*error);
  return std::get<StreamConfig>(script_.input_config);
}

StreamConfig FakeDevice::default_output_config() const {
  std::lock_guard lock(mutex_);
  if (const auto* error = std::get_if<std::string>(&script_.output_config)) {
    throw AudioError(*error);
  }
  return std::get<StreamConfig>(script_.output_config);
}

std::unique_ptr<AudioStream> FakeDevice::build_input_stream(const StreamConfig& config,
                                                            InputSink& sink) {
  FakeDeviceScript script;
  {
    std::lock_guard lock(mutex_);
    // Copies the script so that the delay below passes without the lock; other calls on the
    // device, set_script among them, are not held up, and a script changed meanwhile applies to
    // later builds only.
    script = script_;
  }
  std::this_thread::sleep_for(script.build_delay);
  // Thrown before a state is recorded, so failed builds never appear in inputs().
  if (script.build_error) throw AudioError(*script.build_error);
  auto state = std::make_shared<FakeStreamState>();
  state->config_ = config;
  // Only the address is kept: the sink has to stay alive until the stream object is destroyed,
  // which closes the state and ends its use.
  state->sink_ = &sink;
  std::lock_guard lock(mutex_);
  inputs_.push_back(state);
  return std::make_unique<FakeStream>(state, script.play_error);
}

std::unique_ptr<AudioStream> FakeDevice::build_output_stream(const StreamConfig& config,
                                                             OutputSource& source) {
  FakeDeviceScript script;
  {
    std::lock_guard lock(mutex_);
    script = script_;
  }
  std::this_thread::sleep_for(script.build_delay);
  if (script.build_error) throw AudioError(*script.build_error);
  auto state = std::make_shared<FakeStreamState>();
  state->config_ = config;
  state->source_ = &source;
  std::lock_guard lock(mutex_);
  outputs_.push_back(state);
  return std::make_unique<FakeStream>(state, script.play_error);
}

std::vector<std::shared_ptr<FakeStreamState>> FakeDevice::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

std::vector<std::shared_ptr<FakeStreamState>> FakeDevice::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

std::shared_ptr<FakeStreamState> FakeDevice::open_input() const {
  std::lock_guard lock(mutex_);
  // Searches from the newest back, so after a device is reopened the test gets the current stream
  // and not a closed predecessor. closed() takes the stream's mutex while the device's is held;
  // keep that order.
  for (auto it = inputs_.rbegin(); it != inputs_.rend(); ++it) {
    if (!(*it)->closed()) return *it;
  }
  return nullptr;
}

std::shared_ptr<FakeStreamState> FakeDevice::open_output() const {
  std::lock_guard lock(mutex_);
  for (auto it = outputs_.rbegin(); it != outputs_.rend(); ++it) {
    if (!(*it)->closed()) return *it;
  }
  return nullptr;
}

// Affects later queries and builds. Streams already built keep the play error they were created
// with.
void FakeDevice::set_script(FakeDeviceScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<HostName> FakeAudioHost::hosts() const {
  std::vector<HostName> names;
  for (const auto& h : hosts_) names.push_back(h.name);
  return names;
}

std::string FakeAudioHost::default_host() const {
  // The last host is the default one; without hosts the name is empty.
  return hosts_.empty() ? "" : hosts_.back().name.display;
}

// An unknown name and a scripted open error both end in AudioError, never in a null pointer.
std::unique_ptr<HostApi> FakeAudioHost::open(std::string_view display_name) {
  for (const auto& h : hosts_) {
    if (h.name.display != display_name) continue;
    if (h.open_error) throw AudioError(*h.open_error);
    return std::make_unique<FakeHostApi>(h);
  }
  throw AudioError("no such host");
}

std::shared_ptr<FakeDevice> fake_device(FakeDeviceScript script) {
  return std::make_shared<FakeDevice>(std::move(script));
}

}  // namespace quill::mic
