#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace quill::core {

// Reads lines from a pipe or socket through one buffer, so that bytes read past a line stay
// for the next call (and for whoever takes the reader over). One thread at a time.
class LineReader {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Status { Line, End, TimedOut };

  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(UniqueFd fd);
  LineReader(LineReader&&) noexcept = default;
  LineReader& operator=(LineReader&&) noexcept = default;

  // One line into `line`, without its line feed (a last line without one is given as it is).
  // End once the stream has ended. With a deadline, TimedOut when no whole line has come by
  // then (what came so far stays buffered). Throws CoreError (I/O kind) when reading fails,
  // including a socket read time-out.
  Status read_line(std::string& line, std::optional<Clock::time_point> deadline = std::nullopt);

  int fd() const noexcept { return fd_.get(); }

 private:
  // Appends what one read gives; false at the end of the stream.
  bool fill();

  UniqueFd fd_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unconsumed byte of buffer_
  bool ended_ = false;
};

}  // namespace quill::core
