/*
 * Implements the audio layer on PortAudio: a host hands out host APIs, these hand out devices, and
 * devices build streams whose callbacks feed an InputSink or drain an OutputSource. These objects
 * share one PortAudioLibrary, which holds the lock, the count of open streams and PortAudio's
 * lifetime. Devices are kept by API type and name and turned into an index under the lock when
 * needed, because an index is good only until the device list is read again. Callbacks report
 * trouble through atomic flags, which take_error later turns into text.
 */
#include "microphones/portaudio_host.hpp"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace quill::mic {

namespace {

HostName host_name_of(const PaHostApiInfo& info) {
  switch (info.type) {
    case paALSA:
      return {"ALSA", "alsa"};
    case paJACK:
      return {"JACK", "jack"};
    case paOSS:
      return {"OSS", "oss"};
    case paWASAPI:
      return {"WASAPI", "wasapi"};
    case paASIO:
      return {"ASIO", "asio"};
    case paMME:
      return {"MME", "mme"};
    case paDirectSound:
      return {"DirectSound", "directsound"};
    case paCoreAudio:
      return {"CoreAudio", "coreaudio"};
    // An API without a case above keeps PortAudio's name for display and uses it in lower case as
    // the tag: "Windows WDM-KS" gives "windows wdm-ks". The lambda takes unsigned char because
    // tolower is undefined for negative values.
    default: {
      std::string tag = info.name;
      std::transform(tag.begin(), tag.end(), tag.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return {info.name, tag};
    }
  }
}

std::string pa_text(PaError error) {
  return Pa_GetErrorText(error);
}

// The variadic signature is the one ALSA requires of an error handler.
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void drop_jack_message(const char*) {}

// PortAudio walks every ALSA device name of the configuration and asks for a JACK server on
// each listing; ALSA and JACK tell standard error of each one that is not there (about a hundred
// lines on a machine without a sound card or a JACK server). What matters reaches the program as
// PortAudio's own errors; these messages are dropped. Process-wide, set once before PortAudio
// first starts.
void quiet_audio_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(drop_alsa_message);
    jack_set_error_function(drop_jack_message);
    jack_set_info_function(drop_jack_message);
  });
}

// Declared ahead because PaDevice holds a shared_ptr to it; the PaDevice methods that use its
// members are defined after the class.
class PortAudioLibrary;

// A device as (host API type, PortAudio name); its index is looked up in the current device
// list, which may have been read afresh since.
class PaDevice final : public AudioDevice {
 public:
  PaDevice(std::shared_ptr<PortAudioLibrary> lib, PaHostApiTypeId host_type, HostName host,
           std::string name)
      : lib_(std::move(lib)),
        host_type_(host_type),
        host_(std::move(host)),
        name_(std::move(name)) {}

  std::string description() const override { return name_; }
  // The tag keeps equal names under different APIs apart: "pulse" under ALSA becomes "alsa:pulse".
  std::string identifier() const override { return host_.tag + ":" + name_; }
  StreamConfig default_input_config() const override;
  StreamConfig default_output_config() const override;
  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config,
                                                  InputSink& sink) override;
  std::unique_ptr<AudioStream> build_output_stream(const StreamConfig& config,
                                                   OutputSource& source) override;

 private:
  std::shared_ptr<PortAudioLibrary> lib_;
  PaHostApiTypeId host_type_;
  HostName host_;
  std::string name_;
};

// Owns PortAudio's initialised state. The host, its APIs, devices and streams each hold a
// shared_ptr to it, so Pa_Terminate in the destructor runs only after the last of them is gone.
class PortAudioLibrary : public std::enable_shared_from_this<PortAudioLibrary> {
 public:
  PortAudioLibrary() {
    // Must come before Pa_Initialize, which already probes ALSA and JACK.
    quiet_audio_libraries();
    const PaError error = Pa_Initialize();
    // Throwing from the constructor means the destructor does not run, so a failed Pa_Initialize
    // is not paired with a Pa_Terminate.
    if (error != paNoError) throw AudioError("PortAudio: " + pa_text(error));
  }
  ~PortAudioLibrary() { Pa_Terminate(); }

  std::mutex mutex;      // every Pa_ call
  int open_streams = 0;  // guarded by mutex

  // Mutex held: reads the device list afresh when no stream uses the current one.
  void refresh() {
    // Pa_Terminate closes streams that are still open, which would leave their handles with dead
    // pointers; with a stream open the old list therefore stays in use.
    if (open_streams > 0) return;
    Pa_Terminate();
    Pa_Initialize();
  }

  // Mutex held.
  std::optional<PaDeviceIndex> find(PaHostApiTypeId type, const std::string& name) const {
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type);
    // A negative value is an error code: this API is not part of the running PortAudio.
    if (api < 0) return std::nullopt;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    for (int i = 0; info != nullptr && i < info->deviceCount; ++i) {
      const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
      const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
      // The first match answers when several devices of the API share a name.
      if (device != nullptr && name == device->name) return index;
    }
    return std::nullopt;
  }

  // Mutex held.
  const PaDeviceInfo& info(PaHostApiTypeId type, const std::string& name) const {
    // The result refers to PortAudio's own memory, which Pa_Terminate frees, so callers must
    // finish with it before they release the mutex.
    const auto index = find(type, name);
    const PaDeviceInfo* device = index ? Pa_GetDeviceInfo(*index) : nullptr;
    if (device == nullptr) throw AudioError("device '" + name + "' is no longer available");
    return *device;
  }
};

// ALSA plugin devices ("pulse", "default", "dsnoop") report the plugin's channel limit (32 or
// more), not the device's; hardware devices carry "(hw:" in their names.
std::uint16_t usable_channels(PaHostApiTypeId type, const std::string& name, int max_channels) {
  // "pulse" reporting 32 channels is held to 2, while a name containing "(hw:1,0)" that reports 8
  // keeps 8.
  if (type == paALSA && name.find("(hw:") == std::string::npos) {
    max_channels = std::min(max_channels, 2);
  }
  // The clamp keeps the narrowing to 16 bits from wrapping.
  return static_cast<std::uint16_t>(std::clamp(max_channels, 0, 0xFFFF));
}

// One PortAudio stream and the state its callback uses. PortAudio keeps the handle's address as
// user data, so the object must not move while the stream is open.
class PaStreamHandle final : public AudioStream {
 public:
  PaStreamHandle(std::shared_ptr<PortAudioLibrary> lib) : lib_(std::move(lib)) {}
  ~PaStreamHandle() override {
    std::lock_guard lock(lib_->mutex);
    // Null when open failed or was not reached; such a handle was not counted, so the count must
    // not drop. Holding the mutex while aborting cannot deadlock with the callbacks, as they do
    // not take it.
    if (stream_ != nullptr) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
      --lib_->open_streams;
    }
  }

  void play() override {
    std::lock_guard lock(lib_->mutex);
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) throw AudioError(pa_text(error));
    // Set only after a successful start, so take_error does not report a stream that was never
    // started as stopped.
    started_ = true;
  }

  std::optional<std::string> take_error() override {
    std::string text;
    // The exchange clears the flag as it reads it, so several overflows since the last call give
    // one report. With more than one condition the texts are joined, as in "input overflow, the
    // stream stopped".
    if (overflow_.exchange(false, std::memory_order_relaxed)) text = "input overflow";
    if (underflow_.exchange(false, std::memory_order_relaxed)) {
      text += text.empty() ? "output underflow" : ", output underflow";
    }
    if (started_ && !stopped_reported_) {
      std::lock_guard lock(lib_->mutex);
      // Zero means inactive; an error would be negative and is not taken for a stop. A stop is
      // reported once, after which this check and its lock are skipped.
      if (Pa_IsStreamActive(stream_) == 0) {
        stopped_reported_ = true;
        text += text.empty() ? "the stream stopped" : ", the stream stopped";
      }
    }
    if (text.empty()) return std::nullopt;
    return text;
  }

  // Mutex held.
  void open(const PaStreamParameters* input, const PaStreamParameters* output, double rate,
            PaStreamCallback* callback) {
    // The block size is left to PortAudio and may differ between callbacks, so they go by the
    // frame count they are given.
    const PaError error = Pa_OpenStream(&stream_, input, output, rate, paFramesPerBufferUnspecified,
                                        paNoFlag, callback, this);
    if (error != paNoError) {
      // Keeps the destructor from closing a stream that did not open.
      stream_ = nullptr;
      throw AudioError(pa_text(error));
    }
    ++lib_->open_streams;
  }

  // The sink or source is borrowed and must outlive the stream. These fields are set before open,
  // as the callbacks read them without a lock.
  InputSink* sink = nullptr;
  OutputSource* source = nullptr;
  std::uint16_t channels = 0;
  std::atomic<bool> overflow_{false};
  std::atomic<bool> underflow_{false};

 private:
  std::shared_ptr<PortAudioLibrary> lib_;
  PaStream* stream_ = nullptr;
  bool started_ = false;
  bool stopped_reported_ = false;
};

int input_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags flags, void* user) {
  auto* handle = static_cast<PaStreamHandle*>(user);
  if ((flags & paInputOverflow) != 0) handle->overflow_.store(true, std::memory_order_relaxed);
  // PortAudio may pass no input buffer; such a block is dropped.
  if (input != nullptr) {
    // The block length counts samples over all channels: 256 frames of 2 channels make 512.
    handle->sink->on_input(
        InputBlock{SampleFormat::F32, input, static_cast<std::size_t>(frames) * handle->channels});
  }
  return paContinue;
}

int output_callback(const void*, void* output, unsigned long frames,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
  auto* handle = static_cast<PaStreamHandle*>(user);
  if ((flags & paOutputUnderflow) != 0) handle->underflow_.store(true, std::memory_order_relaxed);
  // Frames are passed on, not samples; the source multiplies by the channel count itself.
  handle->source->fill(output, SampleFormat::F32, frames, handle->channels);
  return paContinue;
}

StreamConfig PaDevice::default_input_config() const {
  std::lock_guard lock(lib_->mutex);
  // The reference stays valid because the mutex is held until the configuration has been copied
  // out.
  const PaDeviceInfo& info = lib_->info(host_type_, name_);
  if (info.maxInputChannels <= 0) throw AudioError("the device has no input channels");
  return {usable_channels(host_type_, name_, info.maxInputChannels),
          static_cast<std::uint32_t>(info.defaultSampleRate), SampleFormat::F32};
}

StreamConfig PaDevice::default_output_config() const {
  std::lock_guard lock(lib_->mutex);
  const PaDeviceInfo& info = lib_->info(host_type_, name_);
  if (info.maxOutputChannels <= 0) throw AudioError("the device has no output channels");
  return {usable_channels(host_type_, name_, info.maxOutputChannels),
          static_cast<std::uint32_t>(info.defaultSampleRate), SampleFormat::F32};
}

std::unique_ptr<AudioStream> PaDevice::build_input_stream(const StreamConfig& config,
                                                          InputSink& sink) {
  if (config.format != SampleFormat::F32) throw AudioError("only 32-bit float streams are opened");
  // Made before the lock is taken, so that when a later step throws, the lock is released first.
  // The handle's destructor locks the same non-recursive mutex and would otherwise deadlock.
  auto handle = std::make_unique<PaStreamHandle>(lib_);
  handle->sink = &sink;
  handle->channels = config.channels;
  std::lock_guard lock(lib_->mutex);
  // Looked up anew because a refresh may have renumbered the devices since this object was made.
  // The index is used under the same lock, so it cannot go stale before the stream opens.
  const auto index = lib_->find(host_type_, name_);
  if (!index) throw AudioError("device '" + name_ + "' is no longer available");
  const PaStreamParameters params{*index, config.channels, paFloat32,
                                  Pa_GetDeviceInfo(*index)->defaultLowInputLatency, nullptr};
  handle->open(&params, nullptr, config.sample_rate, &input_callback);
  return handle;
}

std::unique_ptr<AudioStream> PaDevice::build_output_stream(const StreamConfig& config,
                                                           OutputSource& source) {
  if (config.format != SampleFormat::F32) throw AudioError("only 32-bit float streams are opened");
  // As for input, the handle must be declared before the lock so that unwinding unlocks the mutex
  // before the handle's destructor takes it.
  auto handle = std::make_unique<PaStreamHandle>(lib_);
  handle->source = &source;
  handle->channels = config.channels;
  std::lock_guard lock(lib_->mutex);
  const auto index = lib_->find(host_type_, name_);
  if (!index) throw AudioError("device '" + name_ + "' is no longer available");
  const PaStreamParameters params{*index, config.channels, paFloat32,
                                  Pa_GetDeviceInfo(*index)->defaultLowOutputLatency, nullptr};
  handle->open(nullptr, &params, config.sample_rate, &output_callback);
  return handle;
}

// Keeps the API's type rather than its index, so it stays usable after the device list is read
// again.
class PaHostApi final : public HostApi {
 public:
  PaHostApi(std::shared_ptr<PortAudioLibrary> lib, PaHostApiTypeId type, HostName name)
      : lib_(std::move(lib)), type_(type), name_(std::move(name)) {}

  DeviceList input_devices() override {
    std::lock_guard lock(lib_->mutex);
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type_);
    // The negative index is itself a PortAudio error code and so has a text.
    if (api < 0) throw AudioError(pa_text(api));
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    DeviceList devices;
    for (int i = 0; info != nullptr && i < info->deviceCount; ++i) {
      const PaDeviceInfo* device = Pa_GetDeviceInfo(Pa_HostApiDeviceIndexToDeviceIndex(api, i));
      // Devices that only play are left out.
      if (device != nullptr && device->maxInputChannels > 0) devices.push_back(make(device->name));
    }
    return devices;
  }

  std::shared_ptr<AudioDevice> default_input_device() override { return default_device(true); }
  std::shared_ptr<AudioDevice> default_output_device() override { return default_device(false); }

 private:
  std::shared_ptr<AudioDevice> make(const char* name) {
    return std::make_shared<PaDevice>(lib_, type_, name_, name);
  }

  // Null when the API is gone or has no default device in that direction; PortAudio marks a
  // missing default with a negative index.
  std::shared_ptr<AudioDevice> default_device(bool input) {
    std::lock_guard lock(lib_->mutex);
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(type_);
    const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (info == nullptr) return nullptr;
    const PaDeviceIndex index = input ? info->defaultInputDevice : info->defaultOutputDevice;
    const PaDeviceInfo* device = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    return device != nullptr ? make(device->name) : nullptr;
  }

  std::shared_ptr<PortAudioLibrary> lib_;
  PaHostApiTypeId type_;
  HostName name_;
};

class PortAudioHost final : public AudioHost {
 public:
  PortAudioHost() : lib_(std::make_shared<PortAudioLibrary>()) {}

  void refresh() override {
    std::lock_guard lock(lib_->mutex);
    lib_->refresh();
  }

  std::vector<HostName> hosts() const override {
    std::lock_guard lock(lib_->mutex);
    std::vector<HostName> names;
    // With three APIs and index 0 as the default, the order is 1, 2, 0. Without a default,
    // fallback is negative and is not appended.
    const PaHostApiIndex fallback = Pa_GetDefaultHostApi();
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
      if (i != fallback) names.push_back(host_name_of(*Pa_GetHostApiInfo(i)));
    }
    if (fallback >= 0) names.push_back(host_name_of(*Pa_GetHostApiInfo(fallback)));
    return names;
  }

  std::string default_host() const override {
    std::lock_guard lock(lib_->mutex);
    const PaHostApiIndex fallback = Pa_GetDefaultHostApi();
    // The empty string stands for no default host; open finds no API by that name and throws.
    if (fallback < 0) return "";
    return host_name_of(*Pa_GetHostApiInfo(fallback)).display;
  }

  std::unique_ptr<HostApi> open(std::string_view display_name) override {
    std::lock_guard lock(lib_->mutex);
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i) {
      const PaHostApiInfo* info = Pa_GetHostApiInfo(i);
      HostName name = host_name_of(*info);
      // Matches the display name, as answered by hosts and default_host, not the lower-case tag.
      if (name.display == display_name) {
        return std::make_unique<PaHostApi>(lib_, info->type, std::move(name));
      }
    }
    throw AudioError("audio host '" + std::string(display_name) + "' is not available");
  }

 private:
  std::shared_ptr<PortAudioLibrary> lib_;
};

}  // namespace

// PortAudio is initialised during this call, so a failure appears here and not at the first
// listing.
std::shared_ptr<AudioHost> create_portaudio_host() {
  return std::make_shared<PortAudioHost>();
}

}  // namespace quill::mic
