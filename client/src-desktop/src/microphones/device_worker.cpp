/*
 * Runs one microphone's thread from opening the stream to closing it. mic_device_worker reads the
 * configuration, opens the input and fulfils the report exactly once, then stays in run_loop until
 * it is told to stop or its last capture fails. Each turn of the loop moves audio from the
 * callback's rings through route_block into the capture queues, and from there to the sinks and
 * the monitor ring. The captures are touched only under captures_mutex, while sending happens
 * outside it.
 */
#include "microphones/device_worker.hpp"

#include <thread>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "microphones/input_capture.hpp"
#include "microphones/monitor_output.hpp"
#include "microphones/sample_block.hpp"

namespace quill::mic {

namespace {

// A block cut from a queue under the lock and sent after it is released. The shared pointer keeps
// the capture and its sink alive even if a command removes the capture in between.
struct Outgoing {
  std::string id;
  std::shared_ptr<Capture> capture;
  std::vector<float> samples;
};

// These are the formats InputCapture converts; it would drop every block of another one.
bool input_format_supported(SampleFormat format) {
  return format == SampleFormat::F32 || format == SampleFormat::I32 || format == SampleFormat::I16;
}

std::optional<std::string> open_input(WorkerContext& c, const StreamConfig& config,
                                      InputCapture& input, std::unique_ptr<AudioStream>& stream) {
  core::log_info("[mic] opening '" + c.label + "': " + std::to_string(config.sample_rate) +
                 " Hz, " + std::to_string(config.channels) + "ch, " +
                 std::string(sample_format_name(config.format)));
  if (input_format_supported(config.format)) {
    try {
      stream = c.device->build_input_stream(config, input);
    } catch (const AudioError& e) {
      core::log_warn(std::string("[mic] build stream failed: ") + e.what());
    }
    if (stream) {
      try {
        stream->play();
      } catch (const AudioError& e) {
        core::log_warn(std::string("[mic] play failed: ") + e.what());
        // A stream that was built but does not play is discarded, so both failures end in the same
        // error text below.
        stream.reset();
      }
    }
  }
  if (stream) return std::nullopt;
  std::string text = "failed to open microphone '" + c.label + "'";
  core::log_warn("[mic] " + text);
  return text;
}

void run_loop(WorkerContext& c, const StreamConfig& config, InputCapture& input,
              AudioStream& stream) {
  DeviceShared& shared = *c.shared;
  // This pointer aliases the flag but shares ownership of the whole DeviceShared, so whoever holds
  // it keeps the flag alive.
  const std::shared_ptr<const std::atomic<bool>> monitoring_flag(c.shared, &c.shared->monitoring);
  auto monitor_ring = std::make_shared<SampleRing>(kMonitorRing);
  MonitorOutput output;
  bool previous_monitoring = false;
  BlockInfo info;
  std::vector<float> block;
  std::vector<float> mix;
  std::vector<Outgoing> outgoing;
  for (;;) {
    std::this_thread::sleep_for(c.period);
    if (shared.stop.load()) break;
    if (auto error = stream.take_error()) core::log_warn("[mic] stream error: " + *error);
    if (output) {
      if (auto error = output.stream->take_error()) {
        core::log_warn("[mic] output stream error: " + *error);
      }
    }
    // The flag is read once per turn, so that opening, closing and mixing all act on the same
    // value.
    const bool monitoring = shared.monitoring.load();
    if (!monitoring && previous_monitoring) {
      // The output callback is gone with its stream, so the producer may empty the ring.
      output = MonitorOutput{};
      monitor_ring->clear();
    }
    if (monitoring && !previous_monitoring) {
      // This happens only on the change from off to on. If no output results, monitoring goes on
      // without a mix until the flag has been off and on again.
      output = open_monitor_output(*c.host, monitoring_flag, monitor_ring, c.gain,
                                   config.sample_rate, *c.stragglers, c.output_build_timeout);
    }
    outgoing.clear();
    {
      std::lock_guard lock(shared.captures_mutex);
      // One period may have brought several blocks; all are routed before anything is sent, so the
      // input rings are emptied on each turn.
      while (input.pop_block(info, block)) {
        mix.clear();
        route_block(block, input.channels(), info.loudest, shared.captures,
                    monitoring && static_cast<bool>(output), mix);
        // A full ring means the output has stalled; the newest samples wait for it to recover.
        if (!mix.empty())
          monitor_ring->push(mix.data(), std::min(mix.size(), monitor_ring->free_space()));
      }
      for (auto& [id, capture] : shared.captures) {
        // With blocks of 512 samples, a queue of 1100 gives two blocks and keeps 76 for a later
        // turn.
        while (capture->queue.size() >= kBlockSamples) {
          Outgoing o{
              id, capture,
              std::vector<float>(capture->queue.begin(), capture->queue.begin() + kBlockSamples)};
          capture->queue.erase(capture->queue.begin(), capture->queue.begin() + kBlockSamples);
          outgoing.push_back(std::move(o));
        }
      }
    }
    // Sinks are called without the lock so that a slow one does not hold up the commands. The
    // pointers stay valid because outgoing is not changed again before the next turn.
    std::vector<Outgoing*> failed;
    for (Outgoing& o : outgoing) {
      bool already_failed = false;
      // After the first failure the remaining blocks of that capture are skipped, so it is logged
      // and removed once.
      for (const Outgoing* f : failed) already_failed = already_failed || f->capture == o.capture;
      if (already_failed) continue;
      if (auto error = o.capture->sink->send(sample_block_json(config.sample_rate, o.samples))) {
        core::log_warn("[mic] channel send failed: " + *error + "; capture '" + o.id + "' stopped");
        failed.push_back(&o);
      }
    }
    if (!failed.empty()) {
      std::lock_guard lock(shared.captures_mutex);
      for (const Outgoing* f : failed) {
        const auto it = shared.captures.find(f->id);
        // While the lock was free, a command may have put a new capture under the same id;
        // comparing the pointers keeps that one.
        if (it != shared.captures.end() && it->second == f->capture) shared.captures.erase(it);
      }
      shared.monitoring.store(any_monitor(shared.captures));
      // Set under the same lock that start_capture takes: a new capture either gets in first and
      // keeps the worker running, or sees closing and opens the device again.
      if (shared.captures.empty()) shared.closing = true;
      if (shared.closing) break;
    }
    previous_monitoring = monitoring;
  }
}

}  // namespace

// The starter waits on the report, so each path sets it, and finished is stored last, once no
// stream is left open.
void mic_device_worker(WorkerContext c, StartupReport report) {
  DeviceShared& shared = *c.shared;
  StreamConfig config;
  try {
    config = c.device->default_input_config();
  } catch (const AudioError& e) {
    std::string text = "'" + c.label + "' config error: " + e.what();
    core::log_warn("[mic] " + text);
    report.set_value(std::move(text));
    shared.finished.store(true);
    return;
  }
  // Declared before the stream because the stream's callback writes into it and it must live
  // longer.
  InputCapture input(config.channels, config.sample_rate);
  std::unique_ptr<AudioStream> stream;
  if (auto error = open_input(c, config, input, stream)) {
    report.set_value(std::move(error));
    shared.finished.store(true);
    return;
  }
  core::log_info("[mic] active: " + c.label);
  report.set_value(std::nullopt);
  run_loop(c, config, input, *stream);
  // The input stream closes before the capture state its callback writes into.
  stream.reset();
  shared.finished.store(true);
}

}  // namespace quill::mic
