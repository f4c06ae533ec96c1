#include "lib/remote_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http_text/request_head.hpp"
#include "lib/router.hpp"
#include "log/log.hpp"
#include "platform/server_socket.hpp"
#include "ws/ws_session.hpp"

namespace quill::server {

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Clock = std::chrono::steady_clock;
class ConnectionTable;

// One connection's place in the table, given back when the last holder lets go (a websocket
// session takes it over from its HTTP connection).
class ConnectionEntry {
 public:
  ConnectionEntry(std::shared_ptr<ConnectionTable> table, std::uint64_t id)
      : table_(std::move(table)), id_(id) {}
  ~ConnectionEntry();
  ConnectionEntry(const ConnectionEntry&) = delete;
  ConnectionEntry& operator=(const ConnectionEntry&) = delete;

  // The connection waits from now on, for a request or for its client to take an answer's
  // bytes (true), or it is being served, or it became a websocket (false). Its strand.
  void set_waiting(bool waiting);
  // What closes the connection when a newcomer takes its place. Its strand, before the first
  // read.
  void set_evict(std::function<void()> evict);
  // The connection became a websocket session, which `end` ends. It counts toward the
  // session bounds from now on; older sessions beyond them are ended. Its strand.
  void become_websocket(std::function<void()> end, const ServerLimits& limits);

 private:
  std::shared_ptr<ConnectionTable> table_;
  std::uint64_t id_;
};

// The open connections, in all and by the client's address, and since when each has waited for
// a request that has not come whole. Any thread; holds its own mutex.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // A place for a new connection from `from`. When the server, or that address, has no place
  // left, the connection of that scope that has waited longest for a request is closed for it:
  // idle and trickling sockets, which anyone on the network may open without a token, never
  // keep a phone out. None when every connection of that scope is being served.
  std::shared_ptr<ConnectionEntry> try_take(const net::ip::address& from,
                                            const ServerLimits& limits) {
    std::function<void()> evict;
    std::shared_ptr<ConnectionEntry> entry;
    {
      const std::lock_guard lock(mutex_);
      const auto mine = by_address_.find(from);
      const bool address_full =
          mine != by_address_.end() && mine->second >= limits.max_connections_per_address;
      if (address_full || entries_.size() >= limits.max_connections) {
        const auto victim = longest_waiting(address_full ? std::optional(from) : std::nullopt);
        if (victim == entries_.end()) return nullptr;
        evict = std::move(victim->second.evict);
        forget(victim);
      }
      const std::uint64_t id = next_id_++;
      entries_.emplace(id, Entry{from, Clock::now(), {}});
      ++by_address_[from];
      open_.store(entries_.size());
      entry = std::make_shared<ConnectionEntry>(shared_from_this(), id);
    }
    if (evict) evict();
    return entry;
  }

  std::size_t open() const { return open_.load(); }

  void release(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(id); it != entries_.end()) forget(it);
  }
  void set_waiting(std::uint64_t id, bool waiting) {
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(id); it != entries_.end()) {
      it->second.waiting_since = waiting ? std::optional(Clock::now()) : std::nullopt;
    }
  }
  void set_evict(std::uint64_t id, std::function<void()> evict) {
    const std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(id); it != entries_.end())
      it->second.evict = std::move(evict);
  }

  // Counts the connection as a websocket session from now on. Beyond the bounds of its address
  // or of the server, an older session gives way: the oldest of the same address, or the oldest
  // of the address holding the most sessions (so that one who opens many ends their own).
  void become_websocket(std::uint64_t id, std::function<void()> end, const ServerLimits& limits) {
    std::vector<std::function<void()>> ended;
    {
      const std::lock_guard lock(mutex_);
      const auto it = entries_.find(id);
      if (it == entries_.end()) return;
      Entry& entry = it->second;
      entry.waiting_since.reset();
      entry.evict = std::move(end);
      entry.session = next_session_++;
      ++sessions_by_address_[entry.from];
      ++sessions_;
      const net::ip::address from = entry.from;
      while (sessions_by_address_[from] >
             std::max<std::size_t>(limits.max_ws_sessions_per_address, 1)) {
        ended.push_back(end_oldest_session([&](const Entry& e) { return e.from == from; }));
      }
      while (sessions_ > std::max<std::size_t>(limits.max_ws_sessions, 1)) {
        std::size_t most = 0;
        for (const auto& [address, count] : sessions_by_address_) most = std::max(most, count);
        ended.push_back(end_oldest_session(
            [&](const Entry& e) { return sessions_by_address_[e.from] == most; }));
      }
    }
    for (auto& end_session : ended) {
      if (end_session) end_session();
    }
  }

 private:
  struct Entry {
    net::ip::address from;
    std::optional<Clock::time_point> waiting_since;
    std::function<void()> evict;
    // The order in which it became a websocket session; none for plain HTTP.
    std::optional<std::uint64_t> session;
  };
  using Entries = std::map<std::uint64_t, Entry>;

  // Forgets the oldest session of those that `among` picks (there is one) and gives what ends
  // it. Holds `mutex_`.
  template <class Among>
  std::function<void()> end_oldest_session(Among among) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& entry = it->second;
      if (entry.session && among(entry) &&
          (oldest == entries_.end() || *entry.session < *oldest->second.session)) {
        oldest = it;
      }
    }
    std::function<void()> end = std::move(oldest->second.evict);
    forget(oldest);
    return end;
  }

  // Of the connections (of `from` when given), the one waiting longest for a request. Holds
  // `mutex_`.
  Entries::iterator longest_waiting(const std::optional<net::ip::address>& from) {
    auto longest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& entry = it->second;
      if (!entry.waiting_since || !entry.evict || (from && entry.from != *from)) continue;
      if (longest == entries_.end() || *entry.waiting_since < *longest->second.waiting_since) {
        longest = it;
      }
    }
    return longest;
  }
  // Holds `mutex_`.
  void forget(Entries::iterator it) {
    if (const auto count = by_address_.find(it->second.from);
        count != by_address_.end() && --count->second == 0) {
      by_address_.erase(count);
    }
    if (it->second.session) {
      --sessions_;
      if (const auto count = sessions_by_address_.find(it->second.from);
          count != sessions_by_address_.end() && --count->second == 0) {
        sessions_by_address_.erase(count);
      }
    }
    entries_.erase(it);
    open_.store(entries_.size());
  }

  mutable std::mutex mutex_;
  Entries entries_;
  std::map<net::ip::address, std::size_t> by_address_;
  std::map<net::ip::address, std::size_t> sessions_by_address_;
  std::size_t sessions_ = 0;
  std::uint64_t next_session_ = 0;
  std::uint64_t next_id_ = 1;
  std::atomic<std::size_t> open_{0};
};

ConnectionEntry::~ConnectionEntry() {
  table_->release(id_);
}
void ConnectionEntry::set_waiting(bool waiting) {
  table_->set_waiting(id_, waiting);
}
void ConnectionEntry::set_evict(std::function<void()> evict) {
  table_->set_evict(id_, std::move(evict));
}
void ConnectionEntry::become_websocket(std::function<void()> end, const ServerLimits& limits) {
  table_->become_websocket(id_, std::move(end), limits);
}

// HEAD answers carry the GET answer's headers, Content-Length included, and no body.
template <class Res>
void strip_body_for_head(Res& res) {
  if constexpr (std::is_same_v<Res, TextResponse>) {
    if (!res.body().empty()) {
      res.content_length(res.body().size());
      res.body().clear();
    }
  }
}

// One HTTP/1.1 connection: requests one after the other, each bounded in size and time.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, RemoteServerState state, const ServerLimits& limits,
                 net::thread_pool& blocking, std::shared_ptr<ConnectionEntry> slot)
      : stream_(std::move(socket)),
        strand_(stream_.get_executor()),
        state_(std::move(state)),
        limits_(limits),
        blocking_(blocking),
        slot_(std::move(slot)) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // A newcomer that takes this place closes the connection on its own strand.
      self->slot_->set_evict([weak = std::weak_ptr<HttpConnection>(self)] {
        if (const auto connection = weak.lock()) {
          net::post(connection->strand_, [connection] { connection->close(); });
        }
      });
      self->read_request();
    });
  }

 private:
  // The head must come whole within the head time-out, the idle wait before it included; the
  // body then has the read time-out.
  void read_request() {
    parser_.emplace();
    parser_->body_limit(limits_.max_body_bytes);
    parser_->header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
    slot_->set_waiting(true);
    stream_.expires_after(limits_.head_timeout);
    read_head();
  }

  // Gathers the head before the parser reads it, so that a line ending in a bare line feed,
  // which never ends a head by the CRLF rule, is answered at once instead of at the time-out.
  void read_head() {
    const auto data = buffer_.data();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    const std::size_t end = core::find_request_head_end(received);
    if (core::has_bare_line_feed(received.substr(0, end))) {
      return send_and_close(text_response(400, "bad request", "text/plain; charset=utf-8"));
    }
    if (end == std::string_view::npos && received.size() <= limits_.max_header_bytes) {
      stream_.async_read_some(buffer_.prepare(4096),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                if (ec) return self->close();
                                self->buffer_.commit(n);
                                self->read_head();
                              });
      return;
    }
    http::async_read_header(
        stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec || self->parser_->is_done()) return self->on_read(ec);
          self->stream_.expires_after(self->limits_.read_timeout);
          http::async_read(
              self->stream_, self->buffer_, *self->parser_,
              [self](beast::error_code body_ec, std::size_t) { self->on_read(body_ec); });
        });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      TextResponse too_large =
          text_response(413, "request body is too large", "text/plain; charset=utf-8");
      // The status's name since HTTP's semantics were last revised; Beast gives the older one.
      too_large.reason("Content Too Large");
      return send_and_close(std::move(too_large));
    }
    if (ec == http::error::header_limit) {
      return send_and_close(
          text_response(431, "request header is too large", "text/plain; charset=utf-8"));
    }
    if (ec) {
      // A parse error gets a short answer; a closed, reset or silent connection just ends.
      if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return send_and_close(text_response(400, "bad request", "text/plain; charset=utf-8"));
      }
      return close();
    }
    slot_->set_waiting(false);
    handle(parser_->release());
  }

  void handle(Request request) {
    std::optional<std::string> set_cookie;
    if (auto refusal = require_remote_token(state_, request, set_cookie)) {
      return send(std::move(*refusal), request);
    }
    const std::string_view target(request.target().data(), request.target().size());
    if (target.substr(0, target.find('?')) == "/ws" &&
        check_ws_upgrade(request) == UpgradeCheck::Accepted) {
      // The websocket takes the connection over.
      upgraded_ = true;
      stream_.expires_never();
      const std::shared_ptr<ConnectionEntry> slot = slot_;
      run_ws_session(std::move(stream_), std::move(request),
                     WsContext{state_.bus, state_.jukebox, limits_.max_ws_message_bytes,
                               limits_.ws_idle_timeout, std::move(set_cookie)},
                     std::move(slot_),
                     [&](WsSessionEnd end) { slot->become_websocket(std::move(end), limits_); });
      return;
    }
    if (may_block(request)) {
      // Answered on the blocking pool, written from this connection's strand again: the two
      // I/O threads keep serving everyone else meanwhile.
      auto owned = std::make_shared<Request>(std::move(request));
      net::post(blocking_, [self = shared_from_this(), owned, set_cookie = std::move(set_cookie)] {
        auto response = std::make_shared<Response>(route_request(self->state_, *owned));
        net::post(self->stream_.get_executor(), [self, owned, set_cookie, response] {
          self->answer(std::move(*response), *owned, set_cookie);
        });
      });
      return;
    }
    answer(route_request(state_, request), request, set_cookie);
  }

  void answer(Response response, const Request& request,
              const std::optional<std::string>& set_cookie) {
    if (set_cookie) {
      std::visit([&](auto& res) { res.insert(http::field::set_cookie, *set_cookie); }, response);
    }
    send(std::move(response), request);
  }

  void send(Response response, const Request& request) {
    const bool keep_alive = request.keep_alive();
    const bool head = request.method() == http::verb::head;
    std::visit(
        [&](auto& res) {
          res.keep_alive(keep_alive);
          if (head) strip_body_for_head(res);
          write(std::move(res), keep_alive);
        },
        response);
  }

  // The answer to a request that cannot be read to its end. The rest of what the client sends
  // is read and dropped for a short while, so that closing does not reset the connection before
  // the client has read the answer.
  void send_and_close(TextResponse res) {
    res.keep_alive(false);
    write_all(std::move(res), [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->close();
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(std::chrono::seconds(2));
      self->drain(0);
    });
  }

  void drain(std::size_t drained) {
    constexpr std::size_t kMaxDrained = 16 * 1024 * 1024;
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this(), drained](
                                                            beast::error_code ec, std::size_t n) {
      if (ec || drained + n > kMaxDrained) return self->close();
      self->drain(drained + n);
    });
  }

  template <class Res>
  void write(Res res, bool keep_alive) {
    write_all(std::move(res), [self = shared_from_this(), keep_alive](beast::error_code ec) {
      if (ec || !keep_alive) return self->close();
      self->read_request();
    });
  }

  // Writes the whole answer, then calls `done`. Each step must get a byte to the client within
  // the write time-out; while one waits, the connection counts as waiting (a client that does
  // not read may be closed for a newcomer, as an idle one may).
  template <class Res, class Done>
  void write_all(Res res, Done done) {
    struct Writing {
      Res response;
      http::response_serializer<typename Res::body_type, typename Res::fields_type> serializer;
      Done done;
      explicit Writing(Res r, Done d)
          : response(std::move(r)), serializer(response), done(std::move(d)) {}
    };
    write_step(std::make_shared<Writing>(std::move(res), std::move(done)));
  }

  template <class Writing>
  void write_step(std::shared_ptr<Writing> writing) {
    slot_->set_waiting(true);
    stream_.expires_after(limits_.write_timeout);
    http::async_write_some(stream_, writing->serializer,
                           [self = shared_from_this(), writing](beast::error_code ec, std::size_t) {
                             self->slot_->set_waiting(false);
                             if (ec || writing->serializer.is_done()) return writing->done(ec);
                             self->write_step(writing);
                           });
  }

  void close() {
    if (upgraded_) return;  // the session owns the socket now
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  // The stream's strand, kept for other threads: the stream itself may move to a websocket.
  const beast::tcp_stream::executor_type strand_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  RemoteServerState state_;
  const ServerLimits& limits_;
  net::thread_pool& blocking_;
  std::shared_ptr<ConnectionEntry> slot_;
  bool upgraded_ = false;
};

}  // namespace

struct RemoteControlServer::Impl {
  Impl(RemoteServerState s, ServerLimits l, unsigned blocking_threads)
      : state(std::move(s)), limits(l), blocking(std::max(1u, blocking_threads)) {}

  RemoteServerState state;
  ServerLimits limits;
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer retry{io};
  // Declared after `io`, so destroyed before it: its tasks post their answers there.
  net::thread_pool blocking;
  std::shared_ptr<ConnectionTable> table = std::make_shared<ConnectionTable>();
  std::vector<std::thread> threads;

  std::shared_ptr<ConnectionEntry> take_slot(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return nullptr;  // gone already
    return table->try_take(peer.address(), limits);
  }

  // Takes clients with accept4, so that their sockets are close-on-exec from the start: a child
  // started meanwhile by another thread (WebKit's helpers) must not inherit a connection.
  void accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        core::log_error("remote control server error: " + ec.message());
        return;
      }
      for (;;) {
        core::UniqueFd client = core::accept_client(acceptor.native_handle());
        if (!client) {
          const int error = errno;
          if (error == EAGAIN || error == EWOULDBLOCK) break;
          if (error == EINTR) continue;
          const beast::error_code failure(error, boost::system::system_category());
          if (error == EMFILE || error == ENFILE) {
            // Out of file descriptors: passing, once connections close. Try again shortly
            // rather than spin on the failing accept.
            core::log_warn("remote control server error: " + failure.message());
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code wait_ec) {
              if (!wait_ec) accept();
            });
            return;
          }
          core::log_error("remote control server error: " + failure.message());
          if (error == ECONNABORTED) continue;
          return;
        }
        tcp::socket socket(net::make_strand(io));
        beast::error_code assigned;
        socket.assign(tcp::v4(), client.get(), assigned);
        if (assigned) continue;
        client.release();
        if (auto slot = take_slot(socket)) {
          std::make_shared<HttpConnection>(std::move(socket), state, limits, blocking,
                                           std::move(slot))
              ->start();
        } else {
          beast::error_code ignored;
          socket.close(ignored);  // every place is being served: the client may try again
        }
      }
      accept();
    });
  }
};

RemoteControlServer::RemoteControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RemoteControlServer::~RemoteControlServer() {
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->blocking.join();
}

std::variant<std::unique_ptr<RemoteControlServer>, std::string> RemoteControlServer::start(
    RemoteServerState state, RemoteServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(state), options.limits, options.blocking_threads);
  beast::error_code ec;
  const auto address = net::ip::make_address_v4(options.address, ec);
  if (!ec) {
    const tcp::endpoint endpoint(address, options.port);
    core::UniqueFd fd = core::open_tcp_socket(AF_INET);
    if (!fd) ec.assign(errno, boost::system::system_category());
    if (!ec) impl->acceptor.assign(endpoint.protocol(), fd.get(), ec);
    if (!ec) fd.release();
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) impl->acceptor.non_blocking(true, ec);
  }
  if (ec) {
    std::string error =
        "cannot listen on port " + std::to_string(options.port) + ": " + ec.message();
    core::log_error("failed to start remote control error=" + error);
    return error;
  }
  const tcp::endpoint bound = impl->acceptor.local_endpoint();
  core::log_info("remote control listening address=" + bound.address().to_string() + ":" +
                 std::to_string(bound.port()));
  impl->accept();
  for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
    impl->threads.emplace_back([io = &impl->io] { io->run(); });
  }
  return std::unique_ptr<RemoteControlServer>(new RemoteControlServer(std::move(impl)));
}

std::uint16_t RemoteControlServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

std::size_t RemoteControlServer::open_connections() const {
  return impl_->table->open();
}

RemoteServerState new_remote_server_state(CommandDispatcher dispatch, EventBus bus,
                                          std::string token) {
  RemoteServerState state{std::move(dispatch), bus, std::make_shared<Jukebox>(bus),
                          std::make_shared<const std::string>(std::move(token)),
                          &EmbeddedFiles::builtin()};
  return state;
}

}  // namespace quill::server
