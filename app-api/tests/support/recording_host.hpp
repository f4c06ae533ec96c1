#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "facade/app_host.hpp"

namespace quill::test {

// An AppHost that keeps what the facade did with it, for the tests to look at. Every function
// may be called from any thread.
class RecordingHost final : public api::AppHost {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text
  };

  void emit_app_event(std::string_view event, json::Value payload) override;
  void set_mic_monitor_gain(float gain) override;
  std::optional<api::HostError> allow_asset_directory(
      const std::filesystem::path& directory) override;
  std::variant<std::filesystem::path, api::HostError> require_export_destination(
      const std::optional<std::string>& destination) override;

  std::vector<Event> events() const;
  // The events named `name`, in order.
  std::vector<std::string> payloads(const std::string& name) const;
  // Waits until `count` events have arrived (or `limit` passed); gives whether they did.
  bool wait_for_events(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  std::vector<float> gains() const;
  std::vector<std::filesystem::path> allowed_directories() const;

  // allow_asset_directory refuses this directory with "cannot allow <dir>".
  void refuse_directory(std::filesystem::path directory);
  // allow_asset_directory calls this first (on the caller's thread), e.g. to hold a setup.
  void on_allow(std::function<void()> hook);
  // emit_app_event calls this with each event once it is recorded (on the emitting thread).
  void on_emit(std::function<void(const Event&)> hook);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<float> gains_;
  std::vector<std::filesystem::path> allowed_;
  std::optional<std::filesystem::path> refused_;
  std::function<void()> on_allow_;
  std::function<void(const Event&)> on_emit_;
};

}  // namespace quill::test
