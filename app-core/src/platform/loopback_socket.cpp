/*
 * Opens and operates TCP connections to this machine over IPv4. connect_loopback returns a
 * blocking socket that the caller owns; the other functions take a bare descriptor and leave its
 * ownership alone. System errors become CoreError through socket_error, except in the two noexcept
 * functions.
 */
#include "platform/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core_error/core_error.hpp"

namespace quill::core {

namespace {

CoreError socket_error(int code) {
  return CoreError::io(std::error_code(code, std::system_category()));
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (flags < 0 || ::fcntl(fd, F_SETFL, wanted) != 0) throw socket_error(errno);
}

}  // namespace

UniqueFd connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw socket_error(errno);
  // A blocking connect could outlast the timeout; a non-blocking one returns EINPROGRESS and
  // leaves the waiting to poll.
  set_blocking(fd.get(), false);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw socket_error(errno);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw socket_error(ETIMEDOUT);
      pollfd pfd{fd.get(), POLLOUT, 0};
      const int ready =
          ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) throw socket_error(errno);
    }
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 when connected, else
    // the reason, such as a refused connection.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      throw socket_error(errno);
    if (error != 0) throw socket_error(error);
  }
  // Callers get a blocking socket, so that send_all waits for room instead of failing with EAGAIN
  // at once.
  set_blocking(fd.get(), true);
  return fd;
}

bool set_no_delay(int fd) noexcept {
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void set_io_timeouts(int fd, std::optional<std::chrono::milliseconds> timeout) {
  timeval tv{};  // zero: no limit
  if (timeout) {
    // The value is split into seconds and microseconds: 1500 ms gives 1 and 500000.
    tv.tv_sec = static_cast<time_t>(timeout->count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout->count() % 1000) * 1000);
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    throw socket_error(errno);
  }
}

UniqueFd duplicate_handle(int fd) {
  // Sets close-on-exec in the same step as the copy; a plain dup would leave the new descriptor
  // open in programs started later.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) throw socket_error(errno);
  return copy;
}

void shutdown_both(int fd) noexcept {
  ::shutdown(fd, SHUT_RDWR);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw socket_error(errno);
    }
    // send may take only part: after 3 of 10 bytes, the loop goes on with the other 7. When a
    // later send fails, the bytes already taken are not called back.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quill::core
