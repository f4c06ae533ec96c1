#pragma once

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quill::core {

// A connected TCP socket whose blocking reads and writes give up after a time-out, so that a
// client that stops talking or stops reading cannot hold a connection thread for ever. Asio's
// blocking calls wait without limit, so the socket runs non-blocking and waits in poll(2).
// It meets Asio's SyncReadStream and SyncWriteStream, so Beast reads and writes through it.
// One thread at a time; shutdown() may be called from any thread.
class TimedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  TimedSocket(boost::asio::ip::tcp::socket socket, std::chrono::milliseconds write_timeout);

  executor_type get_executor() { return socket_.get_executor(); }
  int native_handle() { return socket_.native_handle(); }

  // The connection waits for a request from now on; reads must be done by `deadline`.
  void expect_request(Clock::time_point deadline);
  // The request the connection waited for has come whole: it is being served.
  void request_arrived() noexcept;
  // Since when the socket has waited for a request that has not come whole (its first bytes
  // may have), none while one is served (or once the socket is shut down). Any thread.
  std::optional<Clock::time_point> idle_since() const noexcept;
  // Since when the socket has waited, for a request (idle_since) or for the client to take any
  // byte of a write; none while neither (or once the socket is shut down). Any thread.
  std::optional<Clock::time_point> waiting_since() const noexcept;

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    for (;;) {
      const std::size_t n = socket_.read_some(buffers, ec);
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
      if (!wait(Wait::Read, read_deadline_, ec)) return 0;
    }
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Each call must get some bytes out within the write time-out.
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    const Clock::time_point deadline = Clock::now() + write_timeout_;
    for (;;) {
      const std::size_t n = socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) return n;
      if (!wait(Wait::Write, deadline, ec)) return 0;
    }
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Copies `count` bytes of the open file `file_fd` from `offset` to the socket without
  // passing them through user memory (sendfile(2)); a file system that refuses sendfile is
  // copied through a 64 KiB buffer instead. A file that ends early is an error.
  void send_file(int file_fd, std::uint64_t offset, std::uint64_t count,
                 boost::system::error_code& ec);

  // Holds small writes back until uncork, so that a head and a body leave in full packets.
  void cork(bool on);

  // Sends the end of the stream after what was written, before the socket is closed, so that
  // the client reads the whole answer.
  void close_sending() noexcept;

  // Ends both directions; a blocked read or write on another thread returns. Any thread.
  void shutdown() noexcept;

 private:
  enum class Wait { Read, Write };
  // Waits until the socket is ready or the deadline passes (ec = timed_out, false).
  bool wait(Wait what, Clock::time_point deadline, boost::system::error_code& ec);

  boost::asio::ip::tcp::socket socket_;
  // The descriptor as a plain value, for shutdown() from other threads.
  const int fd_;
  std::chrono::milliseconds write_timeout_;
  Clock::time_point read_deadline_ = Clock::time_point::max();
  // idle_since() as a count of clock ticks, 0 for none.
  std::atomic<Clock::rep> idle_since_{0};
  // Since when a write has waited for the client, the same way.
  std::atomic<Clock::rep> write_waiting_since_{0};
};

}  // namespace quill::core
