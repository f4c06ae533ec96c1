/*
 * Carries events from any number of senders to receivers that each read at their own pace. A sent
 * event goes into a ring slot chosen by its position, and a receiver compares its own position
 * with the tail to learn whether it has an event, a gap or nothing to read. A receiver that finds
 * nothing leaves a wake-up, which the next send or the close takes out and runs.
 */
#include "events/event_bus.hpp"

#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/format.hpp"
#include "json/writer.hpp"

namespace quill::server {

void write_bus_event(std::string& out, const BusEvent& event) {
  out += "{\"type\":";
  json::write_json_escaped_str(out, event.type);
  out += ",\"payload\":";
  json::TextWriter writer(out);
  writer.value(event.payload);
  out += '}';
}

namespace detail {

// A ring of kCapacity slots under one lock. The lock is held for one slot write or read (a
// pointer copy), never while a wake-up runs.
class Channel {
 public:
  void send(std::shared_ptr<const BusEvent> event) {
    std::vector<std::function<void()>> wakes;
    {
      const std::lock_guard lock(mutex_);
      // With no receivers the tail stands still, so a later subscriber sees no gap.
      if (receivers_ == 0) return;
      // Position 256 lands in slot 0 again and replaces the event at position 0, read or not.
      Slot& slot = slots_[tail_ % EventBus::kCapacity];
      slot.position = tail_;
      slot.event = std::move(event);
      slot.unread = receivers_;
      ++tail_;
      wakes = take_waiters();
    }
    for (auto& wake : wakes) wake();
  }

  void close() {
    std::vector<std::function<void()>> wakes;
    {
      const std::lock_guard lock(mutex_);
      // Events still in the ring stay readable: receive reports the close only to a receiver that
      // has reached the tail.
      closed_ = true;
      wakes = take_waiters();
    }
    for (auto& wake : wakes) wake();
  }

  std::pair<std::uint64_t, std::uint64_t> add_receiver() {
    const std::lock_guard lock(mutex_);
    ++receivers_;
    return {next_receiver_id_++, tail_};
  }

  void remove_receiver(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    --receivers_;
    waiters_.erase(id);
  }

  BusReceive receive(std::uint64_t& position) {
    const std::lock_guard lock(mutex_);
    if (position >= tail_) {
      if (closed_) return BusClosed{};
      return BusEmpty{};
    }
    // A lag report moves the position but gives no event. With position 10 and tail 300 the oldest
    // event kept is 44, so 34 are reported as skipped and the next call reads 44. A distance of
    // exactly 256 still loses nothing.
    if (tail_ - position > EventBus::kCapacity) {
      const std::uint64_t oldest = tail_ - EventBus::kCapacity;
      const std::uint64_t skipped = oldest - position;
      position = oldest;
      return BusLagged{skipped};
    }
    Slot& slot = slots_[position % EventBus::kCapacity];
    std::shared_ptr<const BusEvent> event = slot.event;
    // The last expected reader frees the slot's reference early, before the ring comes round to
    // it.
    if (--slot.unread == 0) slot.event.reset();
    ++position;
    return event;
  }

  void notify(std::uint64_t id, std::uint64_t position, std::function<void()> wake) {
    {
      const std::lock_guard lock(mutex_);
      // Checked under the lock that send takes, so an event sent since the last receive cannot
      // slip past between the check and the registration.
      if (!closed_ && position >= tail_) {
        waiters_[id] = std::move(wake);
        return;
      }
    }
    wake();
  }

 private:
  struct Slot {
    std::uint64_t position = 0;
    std::shared_ptr<const BusEvent> event;
    std::size_t unread = 0;
  };

  // The caller holds mutex_. Emptying the map makes each wake-up run once; a receiver must
  // register again for the next.
  std::vector<std::function<void()>> take_waiters() {
    std::vector<std::function<void()>> wakes;
    wakes.reserve(waiters_.size());
    for (auto& [id, wake] : waiters_) wakes.push_back(std::move(wake));
    waiters_.clear();
    return wakes;
  }

  std::mutex mutex_;
  std::array<Slot, EventBus::kCapacity> slots_{};
  // The position the next event will get. It only grows; the remainder by kCapacity gives the
  // slot.
  std::uint64_t tail_ = 0;
  bool closed_ = false;
  std::size_t receivers_ = 0;
  std::uint64_t next_receiver_id_ = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> waiters_;
};

}  // namespace detail

// All copies of an EventBus share one Sender, so its destructor closes the channel when the last
// copy goes. Receivers hold the channel alone and do not keep the bus open. Copying is barred
// because a copy's end would close the channel too early.
struct EventBus::Sender {
  std::shared_ptr<detail::Channel> channel = std::make_shared<detail::Channel>();
  Sender() = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { channel->close(); }
};

EventBus EventBus::create() {
  return EventBus(std::make_shared<Sender>());
}

void EventBus::emit(std::string_view name, json::Value payload) const {
  sender_->channel->send(
      std::make_shared<const BusEvent>(BusEvent{std::string(name), std::move(payload)}));
}

BusReceiver EventBus::subscribe() const {
  auto [id, position] = sender_->channel->add_receiver();
  return BusReceiver(sender_->channel, id, position);
}

BusReceiver::BusReceiver(std::shared_ptr<detail::Channel> channel, std::uint64_t id,
                         std::uint64_t position)
    : channel_(std::move(channel)), id_(id), position_(position) {}

BusReceiver::~BusReceiver() {
  // A moved-from receiver has no channel, so each registration is given back once.
  if (channel_) channel_->remove_receiver(id_);
}

BusReceiver::BusReceiver(BusReceiver&& other) noexcept
    : channel_(std::move(other.channel_)), id_(other.id_), position_(other.position_) {}

BusReceiver& BusReceiver::operator=(BusReceiver&& other) noexcept {
  if (this != &other) {
    // The old registration must go first, or its channel would go on counting a reader that no
    // longer exists.
    if (channel_) channel_->remove_receiver(id_);
    channel_ = std::move(other.channel_);
    id_ = other.id_;
    position_ = other.position_;
  }
  return *this;
}

BusReceive BusReceiver::try_receive() {
  return channel_->receive(position_);
}

void BusReceiver::notify_when_ready(std::function<void()> wake) {
  channel_->notify(id_, position_, std::move(wake));
}

}  // namespace quill::server
