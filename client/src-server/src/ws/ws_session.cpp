#include "ws/ws_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <utility>

#include "log/log.hpp"

namespace quill::server {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

std::atomic<ClientId> g_next_client_id{1};

// One connection's life: both loops run on the stream's strand, so the session's members need
// no lock. The first loop to end ends the session; `end` runs exactly once.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(beast::tcp_stream stream, WsContext context, ConnectionSlot slot)
      : ws_(std::move(stream)), state_(std::move(context)), slot_(std::move(slot)) {
    websocket::stream_base::timeout timeouts =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = state_.idle_timeout;
    ws_.set_option(timeouts);
    ws_.read_message_max(state_.max_message_bytes);
    if (state_.set_cookie) {
      ws_.set_option(websocket::stream_base::decorator(
          [cookie = *state_.set_cookie](websocket::response_type& res) {
            res.insert(http::field::set_cookie, cookie);
          }));
    }
  }

  // Ends the session on its strand. Any thread.
  void stop() {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->end(); });
  }

  void start(Request upgrade) {
    beast::get_lowest_layer(ws_).expires_never();
    upgrade_ = std::move(upgrade);
    // Subscribed before the upgrade is answered: a client may act on the answer at once, and
    // what is published then must reach it. Subscribed before the snapshot too, so nothing
    // published after that is lost.
    receiver_.emplace(state_.bus.subscribe());
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->on_accepted();
    });
  }

 private:
  void on_accepted() {
    upgrade_ = {};
    id_ = take_client_id();
    core::log_debug("ws connected client_id=" + std::to_string(id_));
    std::string first;
    write_bus_event(first, BusEvent{"jukebox", jukebox_to_value(state_.jukebox->snapshot())});
    ws_.text(true);
    send(std::move(first));
    read_next();
  }

  // The forwarding loop: one frame in flight at a time, the next taken from the bus when it
  // is written.
  void send(std::string text) {
    outgoing_ = std::move(text);
    ws_.async_write(net::buffer(outgoing_),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->end();
                      self->forward_next();
                    });
  }

  void forward_next() {
    if (ended_) return;
    BusReceive next = receiver_->try_receive();
    if (auto* event = std::get_if<std::shared_ptr<const BusEvent>>(&next)) {
      std::string text;
      text.reserve(128);
      write_bus_event(text, **event);
      return send(std::move(text));
    }
    if (const auto* lag = std::get_if<BusLagged>(&next)) {
      // The events are lost for this phone alone; it goes on with the oldest the bus still holds.
      core::log_warn("ws lagged behind broadcast client_id=" + std::to_string(id_) +
                     " skipped=" + std::to_string(lag->skipped));
      return forward_next();
    }
    if (std::holds_alternative<BusClosed>(next)) return end();
    receiver_->notify_when_ready(wake([](WsSession& s) { s.forward_next(); }));
  }

  // A bus wake-up comes on the sending thread; the work goes back to this session's strand.
  // The bus holds it weakly, so a session that the server drops is not kept alive by it.
  template <class Fn>
  std::function<void()> wake(Fn fn) {
    return [weak = weak_from_this(), fn] {
      if (auto self = weak.lock()) {
        net::post(self->ws_.get_executor(), [self, fn] { fn(*self); });
      }
    };
  }

  // The receiving loop: one frame at a time, in arrival order.
  void read_next() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->end();
      if (self->ws_.got_text()) {
        const std::string text = beast::buffers_to_string(self->incoming_.data());
        if (auto frame = decode_client_frame(text)) {
          self->flush_held_at(self->state_.jukebox->apply(self->id_, *frame));
        } else {
          core::log_debug("dropping malformed ws frame: " + text);
        }
      }
      self->incoming_.consume(self->incoming_.size());
      if (!self->ended_) self->read_next();
    });
  }

  // A change that the jukebox held back is published when its time comes, by the session
  // whose frame changed it, even when the session has ended by then: the timer holds it.
  void flush_held_at(std::optional<Jukebox::Clock::time_point> due) {
    if (!due || flush_armed_) return;
    flush_armed_ = true;
    flush_timer_.expires_at(*due);
    flush_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->flush_armed_ = false;
      if (!ec) self->flush_held_at(self->state_.jukebox->flush_held());
    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    if (id_ != 0) flush_held_at(state_.jukebox->release_client(id_));
    core::log_debug("ws disconnected client_id=" + std::to_string(id_));
    receiver_.reset();  // drops the wake-ups that hold this session
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  websocket::stream<beast::tcp_stream> ws_;
  WsContext state_;
  ConnectionSlot slot_;
  Request upgrade_;
  ClientId id_ = 0;
  std::optional<BusReceiver> receiver_;
  std::string outgoing_;
  beast::flat_buffer incoming_;
  net::steady_timer flush_timer_{ws_.get_executor()};
  bool flush_armed_ = false;
  bool ended_ = false;
};

}  // namespace

ClientId take_client_id() {
  return g_next_client_id.fetch_add(1);
}

void run_ws_session(beast::tcp_stream stream, Request upgrade, WsContext context,
                    ConnectionSlot slot, const std::function<void(WsSessionEnd)>& before_start) {
  auto session =
      std::make_shared<WsSession>(std::move(stream), std::move(context), std::move(slot));
  if (before_start) {
    before_start([weak = std::weak_ptr<WsSession>(session)] {
      if (const auto alive = weak.lock()) alive->stop();
    });
  }
  session->start(std::move(upgrade));
}

}  // namespace quill::server
