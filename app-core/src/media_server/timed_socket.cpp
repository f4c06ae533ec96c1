/*
 * Puts time limits on a TCP socket by keeping it non-blocking and waiting in poll. Reads share the
 * one deadline that expect_request sets, and without that call they wait without limit; writes get
 * a fresh time-out for each call or stall. Two atomic time stamps record since when the connection
 * has waited for a request or for the client to take bytes, so other threads can ask through
 * idle_since and waiting_since. The serving thread calls expect_request before it reads a request
 * and request_arrived once it has it whole.
 */
#include "media_server/timed_socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <cerrno>

namespace quill::core {

namespace {

boost::system::error_code errno_code(int error) {
  return {error, boost::system::system_category()};
}

}  // namespace

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket socket,
                         std::chrono::milliseconds write_timeout)
    : socket_(std::move(socket)), fd_(socket_.native_handle()), write_timeout_(write_timeout) {
  socket_.non_blocking(true);
  socket_.set_option(boost::asio::ip::tcp::no_delay(true));
}

void TimedSocket::expect_request(Clock::time_point deadline) {
  read_deadline_ = deadline;
  // At least 1, because 0 stands for "not waiting".
  idle_since_.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1));
}

void TimedSocket::request_arrived() noexcept {
  idle_since_.store(0);
}

std::optional<TimedSocket::Clock::time_point> TimedSocket::idle_since() const noexcept {
  const Clock::rep ticks = idle_since_.load();
  if (ticks == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(ticks));
}

std::optional<TimedSocket::Clock::time_point> TimedSocket::waiting_since() const noexcept {
  const Clock::rep write_ticks = write_waiting_since_.load();
  const std::optional<Clock::time_point> idle = idle_since();
  if (write_ticks == 0) return idle;
  const Clock::time_point writing{Clock::duration(write_ticks)};
  // With both stamps set the earlier counts: idle since tick 100 and writing since tick 250 gives
  // 100.
  return idle ? std::min(*idle, writing) : writing;
}

bool TimedSocket::wait(Wait what, Clock::time_point deadline, boost::system::error_code& ec) {
  if (what == Wait::Write) {
    // The client takes nothing now: from here until it does, the connection waits on it.
    write_waiting_since_.store(std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1));
  }
  // Clears the stamp on every way out of the wait: ready, timed out or failed.
  struct WriteWaitEnd {
    TimedSocket& socket;
    bool writing;
    ~WriteWaitEnd() {
      if (writing) socket.write_waiting_since_.store(0);
    }
  } end{*this, what == Wait::Write};
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      ec = boost::asio::error::timed_out;
      return false;
    }
    // Rounded up, since a remainder under a millisecond would become a poll of 0 ms and spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd entry{socket_.native_handle(), static_cast<short>(what == Wait::Read ? POLLIN : POLLOUT),
                 0};
    // The cap keeps a distant deadline, such as the default time_point::max(), within poll's int;
    // the loop then simply waits again. A result above 0 may also mean an error or a hang-up,
    // which the caller's next read or write reports.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready > 0) {
      ec = {};
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      ec = errno_code(errno);
      return false;
    }
  }
}

void TimedSocket::send_file(int file_fd, std::uint64_t offset, std::uint64_t count,
                            boost::system::error_code& ec) {
  ec = {};
  const int out = socket_.native_handle();
  off_t position = static_cast<off_t>(offset);
  bool use_sendfile = true;
  std::array<char, 64 * 1024> buffer{};
  while (count > 0) {
    if (use_sendfile) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30));
      // sendfile moves `position` on by what it sent, so only `count` needs adjusting here, and
      // the buffered copy can take over at the same place.
      const ssize_t sent = ::sendfile(out, file_fd, &position, chunk);
      if (sent > 0) {
        count -= static_cast<std::uint64_t>(sent);
        continue;
      }
      if (sent == 0) {
        ec = boost::asio::error::eof;  // the file is shorter than announced
        return;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The time-out starts anew at each stall, so it limits how long the client may take
        // nothing, not how long the whole file may take.
        if (!wait(Wait::Write, Clock::now() + write_timeout_, ec)) return;
        continue;
      }
      if (errno == EINVAL || errno == ENOSYS) {
        use_sendfile = false;
        continue;
      }
      ec = errno_code(errno);
      return;
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
    // pread leaves the file's own offset alone and does not move `position`, which is why it is
    // advanced by hand after the write.
    const ssize_t got = ::pread(file_fd, buffer.data(), want, position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ec = errno_code(errno);
      return;
    }
    if (got == 0) {
      ec = boost::asio::error::eof;
      return;
    }
    boost::asio::write(*this, boost::asio::buffer(buffer.data(), static_cast<std::size_t>(got)),
                       ec);
    if (ec) return;
    position += got;
    count -= static_cast<std::uint64_t>(got);
  }
}

void TimedSocket::cork(bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void TimedSocket::close_sending() noexcept {
  ::shutdown(fd_, SHUT_WR);
}

// The stamps are cleared first, so that the connection no longer counts as waiting. The descriptor
// stays open until the socket itself is destroyed; a thread blocked in poll wakes up, and its next
// read or write finds the connection ended.
void TimedSocket::shutdown() noexcept {
  idle_since_.store(0);
  write_waiting_since_.store(0);
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace quill::core
