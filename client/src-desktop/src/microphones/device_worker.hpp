#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "microphones/audio_host.hpp"
#include "microphones/capture_routing.hpp"
#include "microphones/stragglers.hpp"

namespace quill::mic {

// What an opened device shares between the capture commands and its worker.
struct DeviceShared {
  std::atomic<bool> stop{false};        // set once by the commands to end the worker
  std::atomic<bool> monitoring{false};  // some capture of the device monitors
  std::atomic<bool> finished{false};    // the worker has ended and closed its streams
  std::mutex captures_mutex;            // taken by the commands and the worker, never by callbacks
  CaptureMap captures;                  // guarded by captures_mutex
  // Guarded by captures_mutex: the worker stopped on its own when its last capture's page went
  // away; the entry takes no new captures and is swept by the next command.
  bool closing = false;
};

struct WorkerContext {
  std::shared_ptr<AudioHost> host;
  std::shared_ptr<AudioDevice> device;
  std::string label;
  std::shared_ptr<DeviceShared> shared;
  std::shared_ptr<const std::atomic<float>> gain;
  std::shared_ptr<Stragglers> stragglers;
  std::chrono::milliseconds period{4};
  std::chrono::milliseconds output_build_timeout{3000};
};

// The start-up report: none once the input stream runs, else the error text.
using StartupReport = std::promise<std::optional<std::string>>;

// The body of a device's thread: opens the input stream, reports, then every period routes the
// new input to the captures, sends each full block of 512 samples on its capture's channel,
// feeds the monitor and opens or closes it as the monitoring flag changes. A capture whose
// channel cannot be sent on is dropped; with the last one gone the worker ends by itself. Ends
// when the stop flag is seen.
void mic_device_worker(WorkerContext context, StartupReport report);

}  // namespace quill::mic
