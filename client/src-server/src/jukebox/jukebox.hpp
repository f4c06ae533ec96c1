#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "events/event_bus.hpp"
#include "json/value.hpp"

namespace quill::server {

using ClientId = std::uint64_t;

struct JukeboxState {
  std::optional<std::string> current_song;
  bool paused = false;
  std::uint64_t position_ms = 0;
  std::optional<float> pitch_hz;
  std::optional<float> rms;
  std::optional<ClientId> mic_owner;
  std::optional<ClientId> controller;
  std::optional<std::uint64_t> theme;
  std::uint32_t score = 0;

  friend bool operator==(const JukeboxState&, const JukeboxState&) = default;
};

// All nine keys in ascending byte order; the floats widened to double, non-finite ones null.
json::Value jukebox_to_value(const JukeboxState& state);

struct ClaimMic {};
struct ReleaseMic {};
// Takes control (or, with force, takes it from another client) and replaces the fields given;
// an absent (or null) field stays as it is.
struct SetJukebox {
  bool force = false;
  std::optional<std::string> current_song;
  std::optional<bool> paused;
  std::optional<std::uint64_t> position_ms;
  std::optional<std::uint64_t> theme;
  std::optional<std::uint32_t> score;
};
struct Pitch {
  std::optional<float> hz;
  std::optional<float> rms;
};
struct Score {
  std::int32_t delta = 0;
};
using ClientFrame = std::variant<ClaimMic, ReleaseMic, SetJukebox, Pitch, Score>;

// Reads one frame of a client; none when the text is no valid frame (not one JSON object, an
// unknown or missing `type`, a key of the frame given twice, a value of the wrong kind or
// range). Keys that the frame does not use are ignored.
std::optional<ClientFrame> decode_client_frame(std::string_view text);

// The shared record and its rules. Each rule changes the record under the lock, copies it, and
// publishes after the lock is released; a rule that changes nothing publishes nothing, so that
// clients coming and going, or sending frames that change nothing, cannot flood the bus that
// the other clients read. Publishes are at least `kPublishInterval` apart, whoever sends the
// frames and however many: what changes meanwhile is held back and published together, as the
// newest record, once the interval has passed. Every method: any thread.
class Jukebox {
 public:
  using Clock = std::chrono::steady_clock;
  // A hundred publishes a second at most (each the record, a refusal before it when one came):
  // a phone reads far more, and a microphone's pitch, sent once a video frame, goes through
  // whole.
  static constexpr Clock::duration kPublishInterval = std::chrono::milliseconds(10);

  explicit Jukebox(
      EventBus bus, std::function<Clock::time_point()> now = [] { return Clock::now(); })
      : bus_(std::move(bus)), now_(std::move(now)) {}

  JukeboxState snapshot() const;
  // Applies the frame's rule for `sender` and publishes "jukebox" when the state changed, or
  // "jukebox.deny" for a claim of a microphone that another client holds. When that is held
  // back, gives the time at which `flush_held` publishes it.
  std::optional<Clock::time_point> apply(ClientId sender, const ClientFrame& frame);
  // The end of a session: clears what `client` held and publishes "jukebox" when it held
  // anything; a time as for `apply`.
  std::optional<Clock::time_point> release_client(ClientId client);
  // Publishes what was held back once its time has come; else gives that time. Calling it
  // again, or from several places, publishes nothing twice.
  std::optional<Clock::time_point> flush_held();

 private:
  struct Publish {
    bool deny = false;
    std::optional<JukeboxState> state;
    std::optional<Clock::time_point> held_until;
  };
  // What is held back, published now when the interval since the last publish has passed.
  // Holds `mutex_`.
  Publish take_held();
  void publish(const Publish& what) const;

  EventBus bus_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  JukeboxState state_;
  // The record as last published: a change undone within one interval publishes nothing.
  JukeboxState published_;
  bool deny_held_ = false;
  bool state_held_ = false;
  Clock::time_point last_publish_ = Clock::time_point::min();
};

}  // namespace quill::server
