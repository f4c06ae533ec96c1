/*
 * Serves canned or computed HTTP answers over loopback sockets and records what clients send.
 * start opens the listening socket; accept_loop runs on one thread and gives each accepted
 * connection its own thread in serve. serve reads one request, records it, picks an answer from
 * the handler, the routes or a 404, and sends it with the faults the response asks for. The mutex
 * guards the routes, the handler, the records and the growing list of connection threads. An event
 * descriptor, polled in the waits, ends the threads when the destructor writes to it.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace quill::test {

namespace {

// A client that sends nothing for this long is dropped.
constexpr int kReadWaitMs = 10'000;

// Reads errno, so it must be the first call after the one that failed.
[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes its descriptor at the end of the scope, on early returns and exceptions too. release()
// hands the descriptor on and leaves -1, which the destructor skips.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Waits until `fd` is readable or the server stops; false on stop, time-out or error.
bool wait_readable(int fd, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process. send may take fewer bytes than offered, so the loop goes
    // on with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::unique_ptr<HttpTestServer> HttpTestServer::start(std::chrono::seconds lifetime) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) throw_errno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw_errno("bind");
  }
  if (::listen(listener.get(), 64) != 0) throw_errno("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_errno("getsockname");
  }
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) throw_errno("eventfd");
  const int port = ntohs(address.sin_port);
  return std::unique_ptr<HttpTestServer>(
      new HttpTestServer(listener.release(), stop.release(), port, lifetime));
}

HttpTestServer::HttpTestServer(int listen_fd, int stop_fd, int port, std::chrono::seconds lifetime)
    : listen_fd_(listen_fd), stop_fd_(stop_fd), port_(port) {
  acceptor_ =
      std::thread(&HttpTestServer::accept_loop, this, std::chrono::steady_clock::now() + lifetime);
}

HttpTestServer::~HttpTestServer() {
  // The eventfd is never read, so a single write keeps it readable and wakes the acceptor and the
  // connection threads alike. Both descriptors are closed only after the joins, as the threads
  // still use them.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stop_fd_, &one, sizeof one);
  acceptor_.join();
  // The acceptor has ended, so no connection thread is added any more.
  for (std::thread& connection : connections_) connection.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

void HttpTestServer::set(std::string target, HttpTestResponse response) {
  std::lock_guard lock(mutex_);
  routes_[std::move(target)] = std::move(response);
}

void HttpTestServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string HttpTestServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpTestServer::targets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> targets;
  for (const RecordedRequest& request : requests_) targets.push_back(request.target);
  return targets;
}

void HttpTestServer::accept_loop(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    if (!wait_readable(listen_fd_, stop_fd_, static_cast<int>(left.count()))) {
      // Stopped, or the lifetime ran out; a poll error ends the server as well.
      if (std::chrono::steady_clock::now() < deadline) {
        // wait_readable gives false for a stop and for a time-out alike, so the stop descriptor is
        // polled once more without waiting. If it is not readable, the wait may have ended just
        // short of the deadline, as its milliseconds are rounded down, and the loop goes round
        // again.
        pollfd stop{stop_fd_, POLLIN, 0};
        if (::poll(&stop, 1, 0) <= 0) continue;
      }
      return;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back(&HttpTestServer::serve, this, fd);
  }
}

std::optional<HttpTestResponse> HttpTestServer::route(const std::string& target) const {
  std::lock_guard lock(mutex_);
  if (auto it = routes_.find(target); it != routes_.end()) return it->second;
  // Without a '?' this looks up the whole target again. With a route for /a only, /a?x=1 misses
  // above and is found here as /a.
  if (auto it = routes_.find(target.substr(0, target.find('?'))); it != routes_.end()) {
    return it->second;
  }
  return std::nullopt;
}

void HttpTestServer::serve(int raw_fd) {
  Fd fd(raw_fd);
  std::string received;
  std::size_t header_end = std::string::npos;
  char buffer[8192];
  const auto read_more = [&] {
    if (!wait_readable(fd.get(), stop_fd_, kReadWaitMs)) return false;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  while ((header_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }

  RecordedRequest request;
  // A view into received, which read_more may reallocate, so the method, target and headers are
  // copied out before the body is read.
  std::string_view head(received.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return;
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  std::size_t content_length = 0;
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    if (::strcasecmp(name.c_str(), "Content-Length") == 0) {
      content_length = std::strtoull(value.c_str(), nullptr, 10);
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // The blank line lies within received, so the subtraction cannot wrap. With header_end 50 and 60
  // bytes received, 6 body bytes are there, and a Content-Length of 20 makes the loop wait for 14
  // more.
  while (received.size() - header_end - 4 < content_length) {
    if (!read_more()) return;
  }
  request.body = received.substr(header_end + 4, content_length);
  const std::string target = request.target;
  Handler handler;
  {
    // Recorded before the answer goes out, so a client that has its answer finds the request in
    // requests(). The handler is copied to run without the lock; it may then call set() or
    // requests(), which take the same mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }

  std::optional<HttpTestResponse> handled = handler ? handler(request) : std::nullopt;
  const HttpTestResponse response =
      handled ? std::move(*handled)
              : route(target).value_or(HttpTestResponse{.status = 404, .body = "not found"});
  std::string head_out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  // With no length given, the client takes the body as lasting until the connection closes.
  if (!response.endless) {
    head_out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  head_out += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) head_out += name + ": " + value + "\r\n";
  head_out += "\r\n";
  if (!send_all(fd.get(), head_out)) return;
  const auto send_body = [&] {
    if (!response.byte_interval) return send_all(fd.get(), response.body);
    for (const char byte : response.body) {
      pollfd stop{stop_fd_, POLLIN, 0};
      // The poll is the pause itself: 0 means the interval has passed, and any other result, such
      // as a stop, ends the sending.
      if (::poll(&stop, 1, static_cast<int>(response.byte_interval->count())) != 0) return false;
      if (!send_all(fd.get(), std::string_view(&byte, 1))) return false;
    }
    return true;
  };
  // The faults are tried in this order and the first one set wins: endless, cut_after,
  // stall_after. byte_interval has an effect with endless and plain answers only.
  if (response.endless) {
    while (send_body()) {
      pollfd stop{stop_fd_, POLLIN, 0};
      if (::poll(&stop, 1, 0) != 0) return;
    }
    return;
  }
  if (response.cut_after) {
    // With cut_after 10 and a body of 100 bytes, the header promises 100, 10 are sent, and fd
    // closes the connection on return.
    send_all(fd.get(), std::string_view(response.body)
                           .substr(0, std::min(*response.cut_after, response.body.size())));
    return;
  }
  if (!response.stall_after) {
    send_body();
    return;
  }
  // A value past the end sends the whole body and still holds the connection open.
  const std::size_t sent = std::min(*response.stall_after, response.body.size());
  if (!send_all(fd.get(), std::string_view(response.body).substr(0, sent))) return;
  // Hold the connection until the client gives up (it closes) or the server stops.
  while (wait_readable(fd.get(), stop_fd_, -1)) {
    if (::recv(fd.get(), buffer, sizeof buffer, 0) <= 0) return;
  }
}

}  // namespace quill::test
