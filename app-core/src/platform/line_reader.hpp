#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace quill::core {

// Reads lines from a pipe or socket through one buffer, so that bytes read past a line stay
// for the next call (and for whoever takes the reader over). Lines are limited in length, so
// that a peer that never ends its line cannot fill our memory. One thread at a time.
class LineReader {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Status { Line, End, TimedOut, TooLong };

  static constexpr std::size_t kBufferSize = 8192;
  // Far above any line of our protocols and logs.
  static constexpr std::size_t kDefaultMaxLine = std::size_t{1} << 20;

  explicit LineReader(UniqueFd fd, std::size_t max_line = kDefaultMaxLine);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // One line into `line`, without its line feed (a last line without one is given as it is).
  // End once the stream has ended. With a deadline, TimedOut when no whole line has come by
  // then (what came so far stays buffered). TooLong for a line longer than the limit: `line`
  // holds its first `max_line` bytes, and the rest of it is skipped by the calls that follow.
  // Throws CoreError (I/O kind) when reading fails, including a socket read time-out.
  Status read_line(std::string& line, std::optional<Clock::time_point> deadline = std::nullopt);

  int fd() const noexcept { return fd_.get(); }

 private:
  // Appends what one read gives; false at the end of the stream.
  bool fill();
  // Waits until the descriptor is readable; false when the deadline passed first.
  bool wait_readable(Clock::time_point deadline) const;

  UniqueFd fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unconsumed byte of buffer_
  bool ended_ = false;
  bool skipping_ = false;  // inside a line that was too long, up to its line feed
};

}  // namespace quill::core
