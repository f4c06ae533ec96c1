#include "media_server/http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <system_error>

#include "http_text/request_head.hpp"
#include "platform/server_socket.hpp"

namespace quill::core {

namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Requests carry no body worth reading here; a larger one ends the connection with 400.
constexpr std::uint64_t kRequestBodyLimit = 64 * 1024;
constexpr std::uint32_t kRequestHeadLimit = 16 * 1024;
// How often a full server looks again for a client waiting to be taken and an idle
// connection to make room for it.
constexpr std::chrono::milliseconds kFullRecheck{50};

template <class Fields>
void add_headers(Fields& fields, const HttpHeaderList& headers) {
  for (const auto& [name, value] : headers) fields.insert(name, value);
}

// Errors after which the connection is simply closed: the client left or timed out.
bool is_quiet_end(const boost::system::error_code& ec) {
  return ec.category() != http::make_error_code(http::error::bad_target).category() ||
         ec == http::error::end_of_stream || ec == http::error::partial_message;
}

}  // namespace

void HttpExchange::answer(unsigned status, const HttpHeaderList& headers, std::string_view body) {
  answered_ = true;
  boost::system::error_code ec;
  if (method_ == "HEAD") {
    http::response<http::empty_body> head{static_cast<http::status>(status), 11};
    add_headers(head, headers);
    head.content_length(body.size());
    head.keep_alive(keep_alive_);
    http::response_serializer<http::empty_body> serializer{head};
    http::write_header(socket_, serializer, ec);
  } else {
    http::response<http::string_body> full{static_cast<http::status>(status), 11};
    add_headers(full, headers);
    full.body().assign(body);
    full.prepare_payload();
    full.keep_alive(keep_alive_);
    http::write(socket_, full, ec);
  }
  if (ec) failed_ = true;
}

void HttpExchange::answer_file(unsigned status, const HttpHeaderList& headers, int file_fd,
                               std::uint64_t offset, std::uint64_t count) {
  answered_ = true;
  http::response<http::empty_body> head{static_cast<http::status>(status), 11};
  add_headers(head, headers);
  head.content_length(count);
  head.keep_alive(keep_alive_);
  http::response_serializer<http::empty_body> serializer{head};
  boost::system::error_code ec;
  socket_.cork(true);
  http::write_header(socket_, serializer, ec);
  if (!ec && method_ != "HEAD") socket_.send_file(file_fd, offset, count, ec);
  socket_.cork(false);
  if (ec) failed_ = true;
}

TimedSocket& HttpExchange::take_connection() {
  answered_ = true;
  taken_ = true;
  return socket_;
}

struct HttpServer::Shared : std::enable_shared_from_this<HttpServer::Shared> {
  HttpServerLimits limits;
  Handler handler;
  // Owns the executor of every socket; nothing runs it, all I/O here is blocking.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  UniqueFd stop_read;
  UniqueFd stop_write;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t active = 0;
  bool stopping = false;
  std::vector<TimedSocket*> live;

  void accept_loop();
  bool client_waiting();
  bool shut_longest_idle();
  static void serve_connection(std::shared_ptr<Shared> shared, tcp::socket socket);
  void serve(TimedSocket& socket);
};

std::unique_ptr<HttpServer> HttpServer::start(const std::string& address, HttpServerLimits limits,
                                              Handler handler) {
  auto shared = std::make_shared<Shared>();
  shared->limits = limits;
  shared->limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);
  shared->handler = std::move(handler);

  const auto colon = address.rfind(':');
  const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  const std::string service = colon == std::string::npos ? "0" : address.substr(colon + 1);
  tcp::resolver resolver{shared->io};
  const auto endpoints =
      resolver.resolve(host, service, tcp::resolver::numeric_host | tcp::resolver::numeric_service);
  boost::system::error_code ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    shared->acceptor = tcp::acceptor{shared->io};
    UniqueFd fd = open_tcp_socket(entry.endpoint().protocol().family());
    if (!fd) {
      ec.assign(errno, boost::system::system_category());
      continue;
    }
    shared->acceptor.assign(entry.endpoint().protocol(), fd.get(), ec);
    if (ec) continue;
    fd.release();
    shared->acceptor.bind(entry.endpoint(), ec);
    if (!ec) shared->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) break;
    shared->acceptor.close();
  }
  if (ec) throw boost::system::system_error(ec);
  shared->acceptor.non_blocking(true);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw boost::system::system_error(errno, boost::system::system_category());
  }
  shared->stop_read = UniqueFd(pipe_fds[0]);
  shared->stop_write = UniqueFd(pipe_fds[1]);

  const std::uint16_t port = shared->acceptor.local_endpoint().port();
  auto server = std::unique_ptr<HttpServer>(new HttpServer(shared, port));
  server->acceptor_ = std::thread([shared] { shared->accept_loop(); });
  return server;
}

HttpServer::HttpServer(std::shared_ptr<Shared> shared, std::uint16_t port)
    : shared_(std::move(shared)), port_(port) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (TimedSocket* socket : shared_->live) socket->shutdown();
  }
  shared_->changed.notify_all();
  const char byte = 0;
  [[maybe_unused]] const auto written = ::write(shared_->stop_write.get(), &byte, 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->active == 0; });
}

std::size_t HttpServer::active_connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->active;
}

std::size_t HttpServer::idle_connections() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<std::size_t>(
      std::count_if(shared_->live.begin(), shared_->live.end(),
                    [](const TimedSocket* socket) { return socket->idle_since().has_value(); }));
}

void HttpServer::Shared::accept_loop() {
  const tcp protocol = acceptor.local_endpoint().protocol();
  for (;;) {
    {
      std::unique_lock lock(mutex);
      const auto has_room = [&] { return stopping || active < limits.max_connections; };
      while (!has_room()) {
        if (client_waiting() && shut_longest_idle()) {
          changed.wait_for(lock, kFullRecheck, has_room);  // its thread ends at once
        } else {
          changed.wait_for(lock, kFullRecheck);
        }
      }
      if (stopping) return;
    }
    pollfd waits[2] = {{acceptor.native_handle(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;

    tcp::socket socket{io};
    boost::system::error_code ec;
    if (UniqueFd client = accept_client(acceptor.native_handle())) {
      socket.assign(protocol, client.get(), ec);
      if (!ec) client.release();
    } else {
      ec.assign(errno, boost::system::system_category());
    }
    if (ec) {
      // A client that left before it was taken, or a momentary lack of descriptors or memory,
      // must not end the server for the rest of the process.
      if (ec == asio::error::would_block || ec == asio::error::try_again ||
          ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
          ec.value() == EPROTO) {
        continue;
      }
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return;
    }
    {
      std::lock_guard lock(mutex);
      ++active;
    }
    try {
      std::thread(&Shared::serve_connection, shared_from_this(), std::move(socket)).detach();
    } catch (const std::system_error&) {
      // No thread for it: the socket went with the failed thread's arguments and is closed.
      std::lock_guard lock(mutex);
      --active;
    }
  }
}

// A client has connected and waits in the listen queue to be taken. Accept-loop thread.
bool HttpServer::Shared::client_waiting() {
  pollfd entry{acceptor.native_handle(), POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Closes the connection that has waited longest, for a request or for its client to take an
// answer; false when every connection is being served and its answer moving. Holds `mutex`.
bool HttpServer::Shared::shut_longest_idle() {
  TimedSocket* longest = nullptr;
  std::optional<TimedSocket::Clock::time_point> longest_since;
  for (TimedSocket* socket : live) {
    const auto since = socket->waiting_since();
    if (since && (!longest_since || *since < *longest_since)) {
      longest = socket;
      longest_since = since;
    }
  }
  if (longest == nullptr) return false;
  longest->shutdown();
  return true;
}

void HttpServer::Shared::serve_connection(std::shared_ptr<Shared> shared, tcp::socket raw) {
  // sendfile(2) to a client that left raises SIGPIPE in the writing thread; blocked here it
  // only leaves the write failing with EPIPE, without changing the process's signal handling.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  try {
    TimedSocket socket(std::move(raw), shared->limits.write_timeout);
    bool admitted = false;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->stopping) {
        shared->live.push_back(&socket);
        admitted = true;
      }
    }
    if (admitted) {
      try {
        shared->serve(socket);
      } catch (...) {
        // The connection ends; the server goes on.
      }
      std::lock_guard lock(shared->mutex);
      std::erase(shared->live, &socket);
    }
    socket.close_sending();
  } catch (...) {
  }
  {
    std::lock_guard lock(shared->mutex);
    --shared->active;
  }
  shared->changed.notify_all();
}

namespace {

// The head in what has been received: up to its blank line, or all of it while that has not
// come.
std::string_view head_part(std::string_view received) {
  return received.substr(0, find_request_head_end(received));
}

// Reads into `buffer` until it holds a whole request head, a line that does not end in CRLF, or
// as much as a head may take (the parser then refuses it). False when the client left or ran
// out of time first.
bool read_head(TimedSocket& socket, boost::beast::flat_buffer& buffer) {
  for (;;) {
    const auto data = buffer.data();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    if (find_request_head_end(received) != std::string_view::npos || has_bare_line_feed(received) ||
        received.size() >= kRequestHeadLimit) {
      return true;
    }
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(buffer.prepare(4096), ec);
    if (ec) return false;
    buffer.commit(n);
  }
}

void refuse(TimedSocket& socket) {
  HttpExchange refusal("GET", "", {}, socket, false);
  refusal.answer(400, {{"Content-Type", "text/plain; charset=UTF-8"}}, "bad request");
}

}  // namespace

void HttpServer::Shared::serve(TimedSocket& socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    socket.expect_request(TimedSocket::Clock::now() + limits.head_timeout);
    if (!read_head(socket, buffer)) return;
    const auto data = buffer.data();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    if (const std::string_view head = head_part(received);
        has_bare_line_feed(head) || has_folded_line(head)) {
      return refuse(socket);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kRequestHeadLimit);
    parser.body_limit(kRequestBodyLimit);
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec) {
      if (is_quiet_end(ec)) return;
      return refuse(socket);
    }
    socket.request_arrived();
    const auto& request = parser.get();
    HttpHeaderList headers;
    for (const auto& field : request) {
      headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    HttpExchange exchange(std::string(request.method_string()), std::string(request.target()),
                          std::move(headers), socket, request.keep_alive());
    handler(exchange);
    if (!exchange.answered() || !exchange.reusable()) return;
  }
}

}  // namespace quill::core
