/*
 * Keeps events, gains and allowed directories under one mutex and hands tests copies of them.
 * Emitting an event also wakes `wait_for_events`. Hooks are copied under the lock but called
 * without it, so a hook may block or call back into the host without stopping other threads.
 */
#include "support/recording_host.hpp"

#include <utility>

#include "json/writer.hpp"

namespace quill::test {

void RecordingHost::emit_app_event(std::string_view event, json::Value payload) {
  Event recorded{std::string(event), json::to_text(payload)};
  std::function<void(const Event&)> hook;
  {
    const std::lock_guard lock(mutex_);
    events_.push_back(recorded);
    hook = on_emit_;
  }
  // Waiters are woken before the hook runs, so a test can see the event while the hook still holds
  // up the emitting thread.
  changed_.notify_all();
  if (hook) hook(recorded);
}

void RecordingHost::set_mic_monitor_gain(float gain) {
  const std::lock_guard lock(mutex_);
  gains_.push_back(gain);
}

std::optional<api::HostError> RecordingHost::allow_asset_directory(
    const std::filesystem::path& directory) {
  std::function<void()> hook;
  {
    const std::lock_guard lock(mutex_);
    hook = on_allow_;
  }
  if (hook) hook();
  // Locked again only after the hook, so a refusal set during the hook already counts for this
  // call. A refused directory is not added to `allowed_`.
  const std::lock_guard lock(mutex_);
  if (refused_ && *refused_ == directory) {
    return api::HostError{"cannot allow " + directory.string()};
  }
  allowed_.push_back(directory);
  return std::nullopt;
}

std::variant<std::filesystem::path, api::HostError> RecordingHost::require_export_destination(
    const std::optional<std::string>& destination) {
  if (!destination) return api::HostError{"export destination required"};
  return std::filesystem::path(*destination);
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingHost::payloads(const std::string& name) const {
  std::vector<std::string> out;
  for (const Event& event : events()) {
    if (event.name == name) out.push_back(event.payload);
  }
  return out;
}

bool RecordingHost::wait_for_events(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts all events since the host was made, not just new ones: with three recorded, waiting for
  // three returns at once.
  return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

std::vector<float> RecordingHost::gains() const {
  const std::lock_guard lock(mutex_);
  return gains_;
}

std::vector<std::filesystem::path> RecordingHost::allowed_directories() const {
  const std::lock_guard lock(mutex_);
  return allowed_;
}

void RecordingHost::refuse_directory(std::filesystem::path directory) {
  const std::lock_guard lock(mutex_);
  // Replaces the earlier refusal, so one directory at a time is refused.
  refused_ = std::move(directory);
}

void RecordingHost::on_emit(std::function<void(const Event&)> hook) {
  const std::lock_guard lock(mutex_);
  // An emission that has already copied the old hook may still call it after this returns.
  on_emit_ = std::move(hook);
}

void RecordingHost::on_allow(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  on_allow_ = std::move(hook);
}

}  // namespace quill::test
