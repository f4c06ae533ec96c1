#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"

namespace quill::server {

// One event on the bus: its name and its data.
struct BusEvent {
  std::string type;
  json::Value payload;
};

// Appends the envelope {"type":<name>,"payload":<payload>} as compact JSON, `type` first.
void write_bus_event(std::string& out, const BusEvent& event);

namespace detail {
class Channel;
}

// What a receiver gets: the next event, the number of events it missed because it fell more
// than the bus holds behind, or the end of the bus (no sending handle left).
struct BusLagged {
  std::uint64_t skipped = 0;
};
struct BusClosed {};
struct BusEmpty {};
using BusReceive = std::variant<std::shared_ptr<const BusEvent>, BusLagged, BusClosed, BusEmpty>;

// A reader of the bus with its own read position. Starts after the latest event sent before it
// was made. Events are shared read-only between receivers.
// One user at a time (its session); different receivers may be used on different threads.
class BusReceiver {
 public:
  ~BusReceiver();
  BusReceiver(BusReceiver&&) noexcept;
  BusReceiver& operator=(BusReceiver&&) noexcept;
  BusReceiver(const BusReceiver&) = delete;
  BusReceiver& operator=(const BusReceiver&) = delete;

  // Never waits: BusEmpty when nothing new has been sent.
  BusReceive try_receive();
  // Calls `wake` once, from the sending thread or at once, when try_receive has something to
  // give (an event, a lag report or the close). A later call replaces an earlier wake that has
  // not run yet. `wake` must not call back into the bus.
  void notify_when_ready(std::function<void()> wake);

 private:
  friend class EventBus;
  BusReceiver(std::shared_ptr<detail::Channel> channel, std::uint64_t id, std::uint64_t position);

  std::shared_ptr<detail::Channel> channel_;
  std::uint64_t id_ = 0;
  std::uint64_t position_ = 0;
};

// The shared sending handle of the bus. Copies share one channel; the channel reports closed to
// its receivers once the last EventBus copy is gone. Every method: any thread.
class EventBus {
 public:
  static constexpr std::size_t kCapacity = 256;

  // new_event_bus: a bus with no receivers.
  static EventBus create();

  // Sends without waiting for anyone; dropped silently while nobody listens. A full buffer
  // overwrites its oldest event.
  void emit(std::string_view name, json::Value payload) const;
  BusReceiver subscribe() const;

 private:
  struct Sender;
  explicit EventBus(std::shared_ptr<Sender> sender) : sender_(std::move(sender)) {}
  std::shared_ptr<Sender> sender_;  // shared: every holder keeps the bus open
};

}  // namespace quill::server
