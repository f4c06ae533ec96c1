/*
 * Splits a byte stream into lines. read_line searches the buffer from start_ and, only when that
 * gives no result, waits up to the deadline, if there is one, and lets fill append one read.
 * start_, ended_ and skipping_ outlive the call, so the next one can resume after a time-out or
 * inside an overlong line.
 */
#include "platform/line_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core_error/core_error.hpp"

namespace quill::core {

LineReader::LineReader(UniqueFd fd, std::size_t max_line)
    : fd_(std::move(fd)), max_line_(std::max<std::size_t>(max_line, 1)) {
  buffer_.reserve(kBufferSize);
}

bool LineReader::fill() {
  std::array<char, kBufferSize> chunk;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
    if (n > 0) {
      // Drop consumed bytes only now, so that a long line is not copied again and again.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    throw CoreError::io(std::error_code(errno, std::system_category()));
  }
}

bool LineReader::wait_readable(Clock::time_point deadline) const {
  for (;;) {
    // Rounded up, so that 0.3 ms left still waits 1 ms instead of counting as passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd_.get(), POLLIN, 0};
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    const int ready = ::poll(&pfd, 1, wait_ms);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      throw CoreError::io(std::error_code(errno, std::system_category()));
    }
  }
}

LineReader::Status LineReader::read_line(std::string& line,
                                         std::optional<Clock::time_point> deadline) {
  line.clear();
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (skipping_) {
      // The rest of a line already reported as too long.
      if (newline != std::string::npos) {
        start_ = newline + 1;
        skipping_ = false;
        scanned = start_;
        continue;
      }
      // Still no line feed: all that is buffered belongs to the overlong line and is dropped, so
      // skipping does not grow the buffer.
      start_ = buffer_.size();
    } else if (newline != std::string::npos) {
      const std::size_t length = newline - start_;
      line.assign(buffer_, start_, std::min(length, max_line_));
      start_ = newline + 1;
      return length > max_line_ ? Status::TooLong : Status::Line;
    } else if (buffer_.size() - start_ > max_line_) {
      line.assign(buffer_, start_, max_line_);
      start_ = buffer_.size();
      skipping_ = true;
      return Status::TooLong;
    }
    if (ended_ || !fd_) {
      if (start_ < buffer_.size()) {
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        return Status::Line;
      }
      return Status::End;
    }
    // fill() may erase consumed bytes and reset start_, so the count of searched bytes is kept,
    // not their index: with start_ 10 and size 15, the search resumes at 5, the first new byte.
    const std::size_t offset = buffer_.size() - start_;
    if (deadline && !wait_readable(*deadline)) return Status::TimedOut;
    if (!fill()) ended_ = true;
    scanned = start_ + offset;
  }
}

}  // namespace quill::core
