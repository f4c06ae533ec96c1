#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "microphones/audio_host.hpp"
#include "microphones/device_worker.hpp"
#include "microphones/enumeration.hpp"
#include "microphones/sample_sink.hpp"
#include "microphones/stragglers.hpp"

namespace quill::mic {

struct MicCaptureOptions {
  bool emit_audio = false;  // start with monitoring on
};

struct MicTimings {
  // How long a capture start waits for the device's worker to report its input stream.
  std::chrono::milliseconds startup_timeout{5000};
  // How long the worker waits for the monitor output stream to be built.
  std::chrono::milliseconds output_build_timeout{3000};
  std::chrono::milliseconds poll_period{4};
};

// The microphones of the process: the capture commands over one registry of opened input
// devices, each with its worker thread, and the monitor gain. The desktop shell makes one and
// keeps it for the life of the program.
//
// Locks, in the order they nest: control (one command at a time), registry, a device's capture
// map. The device workers take only their capture map; the audio callbacks take no lock.
class MicService {
 public:
  explicit MicService(std::shared_ptr<AudioHost> host, MicTimings timings = {});
  MicService(const MicService&) = delete;
  MicService& operator=(const MicService&) = delete;
  // Stops every capture and joins the workers.
  ~MicService();

  // The input devices (enumeration.hpp). Takes no lock of the service. Any thread.
  std::vector<MicrophoneInfo> list_microphones(std::optional<bool> combine_channels);

  // Starts capture `capture_id` of the device `preferred` names (none: the default input),
  // replacing a running capture of that id, and answers the device's label. All captures of a
  // device share one input stream. Throws MicError with the text for the user. Any thread; holds
  // the control and registry locks, waiting at most `startup_timeout` for a new device.
  std::string start_capture(const std::string& capture_id,
                            const std::optional<std::string>& preferred, MicCaptureOptions options,
                            std::shared_ptr<SampleSink> sink);
  // Ends the capture; the device closes with its last capture. An unknown id changes nothing.
  // Any thread; holds the control lock while it joins a closing device's worker.
  void stop_capture(const std::string& capture_id);
  // Switches the capture's monitoring; the device monitors while any of its captures does.
  // An unknown id changes nothing. Any thread.
  void set_monitoring(const std::string& capture_id, bool enabled);

  // The process-wide monitor gain, clamped into [0, 2] (0.65 at start); heard at once. Any thread.
  void set_monitor_gain(float gain);
  float monitor_gain() const;

  // The canonical ids of the opened devices. Any thread.
  std::vector<std::string> open_devices();
  // The monitoring flag of an opened device, none when it is not open. Any thread.
  std::optional<bool> device_monitoring(const std::string& canonical_id);

 private:
  struct DeviceEntry {
    std::shared_ptr<DeviceShared> shared;
    std::thread worker;
  };

  // Control lock held.
  void release(const std::string& capture_id);
  // Registry lock held: drops the devices whose worker ended by itself.
  void sweep_ended();

  std::shared_ptr<AudioHost> host_;
  MicTimings timings_;
  std::shared_ptr<std::atomic<float>> gain_;
  std::shared_ptr<Stragglers> stragglers_;
  std::mutex control_mutex_;
  std::mutex registry_mutex_;
  std::map<std::string, DeviceEntry> registry_;  // canonical id -> opened device
};

}  // namespace quill::mic
