/*
 * Helpers shared by the microphone tests: a sink that records what a capture sends, a polling wait
 * for effects of other threads, and a wrapper that turns a thrown MicError into text to compare.
 * The sink locks every access, so a test can read it while another thread is sending.
 */
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "microphones/mic_error.hpp"
#include "microphones/sample_sink.hpp"

namespace quill::mic::test {

// A page's channel: keeps every message, or refuses them once told to.
class RecordingSink final : public SampleSink {
 public:
  std::optional<std::string> send(std::string_view json) override {
    std::lock_guard lock(mutex_);
    // Counted before the refusal, so a test can tell whether sending went on after the page was
    // gone, when messages_ no longer grows.
    ++attempts_;
    if (gone_) return std::string("the page is gone");
    messages_.emplace_back(json);
    return std::nullopt;
  }
  void go_away() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  int attempts_ = 0;
  bool gone_ = false;
};

// Polls until the condition holds or two seconds pass.
inline bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A last look after the deadline catches a condition that came true during the final sleep.
  return condition();
}

// Catches MicError only; another exception type passes through to the test framework.
template <class Fn>
std::string error_of(Fn&& call) {
  try {
    std::forward<Fn>(call)();
  } catch (const MicError& error) {
    return error.what();
  }
  return "(no error)";
}

// The numbers of a {"sample_rate":…,"samples":[…]} message.
struct ParsedBlock {
  unsigned sample_rate = 0;
  std::vector<float> samples;
};
ParsedBlock parse_block(const std::string& json);

// Log lines written while it lives.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::vector<std::string> lines() const;
  int count_containing(const std::string& text) const;
};

}  // namespace quill::mic::test
