/*
 * Keeps one worker thread per open device and lets several captures share it. start_capture joins
 * a running device or starts a worker and waits for its report; release removes a capture and ends
 * the worker when none is left. control_mutex_ puts starts, stops and monitoring changes in
 * sequence, registry_mutex_ guards the map of devices, and each device's captures_mutex guards its
 * captures. They are taken in that order. Workers that end by themselves stay in the map until a
 * sweep joins them.
 */
#include "microphones/mic_service.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>
#include <utility>

#include "microphones/capture_routing.hpp"
#include "microphones/device_resolution.hpp"
#include "microphones/mic_error.hpp"

namespace quill::mic {

MicService::MicService(std::shared_ptr<AudioHost> host, MicTimings timings)
    : host_(std::move(host)),
      timings_(timings),
      gain_(std::make_shared<std::atomic<float>>(0.65f)),
      stragglers_(std::make_shared<Stragglers>()) {}

MicService::~MicService() {
  std::lock_guard control(control_mutex_);
  std::map<std::string, DeviceEntry> entries;
  {
    std::lock_guard registry(registry_mutex_);
    entries.swap(registry_);
  }
  // All workers are told to stop before the first join, so they wind down side by side and not one
  // after another.
  for (auto& [id, entry] : entries) {
    entry.shared->stop.store(true);
    entry.shared->monitoring.store(false);
  }
  for (auto& [id, entry] : entries) entry.worker.join();
}

std::vector<MicrophoneInfo> MicService::list_microphones(std::optional<bool> combine_channels) {
  host_->refresh();
  return mic::list_microphones(*host_, combine_channels);
}

void MicService::set_monitor_gain(float gain) {
  // NaN fails every comparison, so clamp would let it through.
  if (std::isnan(gain)) gain = 0.0f;
  gain_->store(std::clamp(gain, 0.0f, 2.0f), std::memory_order_relaxed);
}

float MicService::monitor_gain() const {
  return gain_->load(std::memory_order_relaxed);
}

// The caller holds registry_mutex_. An entry counts as ended once its worker has finished or has
// marked itself closing, and the join may wait briefly for the latter.
void MicService::sweep_ended() {
  for (auto it = registry_.begin(); it != registry_.end();) {
    bool ended = it->second.shared->finished.load();
    if (!ended) {
      std::lock_guard lock(it->second.shared->captures_mutex);
      ended = it->second.shared->closing;
    }
    if (ended) {
      // The worker has left its loop by itself; only its teardown remains.
      it->second.worker.join();
      it = registry_.erase(it);
    } else {
      ++it;
    }
  }
}

// Removes a capture from whichever device has it; an unknown id is no error. The callers hold
// control_mutex_, so no other start or stop runs meanwhile.
void MicService::release(const std::string& capture_id) {
  std::optional<DeviceEntry> removed;
  {
    std::lock_guard registry(registry_mutex_);
    sweep_ended();
    for (auto it = registry_.begin(); it != registry_.end(); ++it) {
      DeviceShared& shared = *it->second.shared;
      std::lock_guard lock(shared.captures_mutex);
      if (shared.captures.erase(capture_id) == 0) continue;
      shared.monitoring.store(any_monitor(shared.captures));
      if (shared.captures.empty()) {
        // Moving the entry out keeps DeviceShared alive after the erase, which the lock still held
        // on its mutex needs. It also leaves an empty thread behind, which may be destroyed
        // without a join.
        removed = std::move(it->second);
        registry_.erase(it);
      }
      break;
    }
  }
  // The join waits for the worker's current turn and teardown, so it is done after the registry
  // lock is released and does not block open_devices.
  if (removed) {
    removed->shared->stop.store(true);
    removed->shared->monitoring.store(false);
    removed->worker.join();
  }
  stragglers_->reap();
}

std::string MicService::start_capture(const std::string& capture_id,
                                      const std::optional<std::string>& preferred,
                                      MicCaptureOptions options, std::shared_ptr<SampleSink> sink) {
  std::lock_guard control(control_mutex_);
  if (capture_id.empty()) throw MicError("capture ID cannot be empty");
  // An id names one capture at a time, so an earlier one ends first, and it stays ended even if
  // the start below fails.
  release(capture_id);

  ResolvedDevice device = resolve_device(*host_, preferred);
  StreamConfig config;
  try {
    config = device.device->default_input_config();
  } catch (const AudioError& e) {
    throw MicError("'" + device.label + "' config error: " + e.what());
  }
  // Channels are 0-based here: a device with 2 channels accepts 0 and 1, so "#channel=3", parsed
  // as 2, is refused.
  if (device.channel && *device.channel >= config.channels) {
    throw MicError("requested input channel is unavailable for '" + device.label + "'");
  }
  auto capture = std::make_shared<Capture>();
  capture->channel = device.channel;
  capture->sink = std::move(sink);
  capture->monitor = options.emit_audio;

  // Held until the end, through the wait for the worker's report, so queries such as open_devices
  // wait for a start in progress.
  std::lock_guard registry(registry_mutex_);
  sweep_ended();
  if (auto it = registry_.find(device.canonical_id); it != registry_.end()) {
    DeviceShared& shared = *it->second.shared;
    {
      std::lock_guard lock(shared.captures_mutex);
      // Checked under the lock with which the worker sets closing, so a capture is never added to
      // a device that is about to end.
      if (!shared.closing) {
        shared.captures[capture_id] = capture;
        // The flag is only raised here; with emit_audio false it is left alone, as another capture
        // may be monitoring.
        if (options.emit_audio) shared.monitoring.store(true);
        return device.label;
      }
    }
    // Its worker has just stopped by itself: open the device afresh.
    it->second.worker.join();
    registry_.erase(it);
  }

  auto shared = std::make_shared<DeviceShared>();
  shared->monitoring.store(options.emit_audio);
  // No lock is needed yet, because the worker that shares this state has not been started.
  shared->captures.emplace(capture_id, capture);
  StartupReport report;
  std::future<std::optional<std::string>> reported = report.get_future();
  WorkerContext context{host_, device.device, device.label,         shared,
                        gain_, stragglers_,   timings_.poll_period, timings_.output_build_timeout};
  // The thread's own end, for the stragglers list should its start-up time out.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread worker;
  try {
    worker =
        std::thread([context = std::move(context), report = std::move(report), ended]() mutable {
          mic_device_worker(std::move(context), std::move(report));
          ended->store(true);
        });
  } catch (const std::system_error&) {
    throw MicError("failed to spawn thread");
  }
  if (reported.wait_for(timings_.startup_timeout) != std::future_status::ready) {
    // The worker may be stuck inside the audio system, so it is not joined here. If it gets
    // through after all, it sees the stop flag on its first turn and leaves.
    shared->stop.store(true);
    shared->monitoring.store(false);
    stragglers_->adopt(std::move(worker), ended);
    throw MicError("microphone worker failed during startup: no answer from '" + device.label +
                   "' within " + std::to_string(timings_.startup_timeout.count()) + " ms");
  }
  std::optional<std::string> error;
  try {
    // Throws future_error if the promise was destroyed without a value; that becomes an ordinary
    // start-up error.
    error = reported.get();
  } catch (const std::future_error&) {
    error = "microphone worker failed during startup: receiving on a closed channel";
  }
  if (error) {
    // The worker has reported its failure and is ending, and a thread must be joined before it is
    // destroyed. Nothing was registered, so the next start tries the device again.
    worker.join();
    throw MicError(*error);
  }
  registry_.emplace(device.canonical_id, DeviceEntry{shared, std::move(worker)});
  return device.label;
}

void MicService::stop_capture(const std::string& capture_id) {
  std::lock_guard control(control_mutex_);
  release(capture_id);
}

// An id that no device has is ignored, as its capture may already have ended by itself.
void MicService::set_monitoring(const std::string& capture_id, bool enabled) {
  std::lock_guard control(control_mutex_);
  std::lock_guard registry(registry_mutex_);
  for (auto& [id, entry] : registry_) {
    DeviceShared& shared = *entry.shared;
    std::lock_guard lock(shared.captures_mutex);
    const auto it = shared.captures.find(capture_id);
    if (it == shared.captures.end()) continue;
    // The worker reads this plain bool in route_block under the same mutex. The device's flag is
    // then worked out again from all captures, so switching one off leaves the others monitoring.
    it->second->monitor = enabled;
    shared.monitoring.store(any_monitor(shared.captures));
    return;
  }
}

std::vector<std::string> MicService::open_devices() {
  std::lock_guard registry(registry_mutex_);
  // Sweeping first leaves out devices whose worker has ended by itself.
  sweep_ended();
  std::vector<std::string> ids;
  for (const auto& [id, entry] : registry_) ids.push_back(id);
  return ids;
}

// Does not sweep, so an ended device still has an answer until the next sweep; none means the id
// is not in the map.
std::optional<bool> MicService::device_monitoring(const std::string& canonical_id) {
  std::lock_guard registry(registry_mutex_);
  const auto it = registry_.find(canonical_id);
  if (it == registry_.end()) return std::nullopt;
  return it->second.shared->monitoring.load();
}

}  // namespace quill::mic
