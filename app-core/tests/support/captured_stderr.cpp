/*
 * Swaps std::cerr's stream buffer for one that appends to a string under a mutex, and puts the
 * previous buffer back on destruction. Readers take a copy under the same mutex, so text() and
 * lines() may run while other threads write.
 */
#include "support/captured_stderr.hpp"

#include <iostream>
#include <mutex>
#include <sstream>

namespace quill::test {

// Unbuffered, so that every character reaches the locked string at once.
class CapturedStderr::Buffer final : public std::streambuf {
 public:
  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    // An eof argument carries no character to store; not_eof turns it into a value that means
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const std::lock_guard lock(mutex_);
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const std::lock_guard lock(mutex_);
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// buffer_ is declared before previous_, so the new buffer exists when rdbuf receives it.
CapturedStderr::CapturedStderr()
    : buffer_(std::make_unique<Buffer>()), previous_(std::cerr.rdbuf(buffer_.get())) {}

CapturedStderr::~CapturedStderr() {
  std::cerr.rdbuf(previous_);
}

std::string CapturedStderr::text() const {
  return buffer_->text();
}

std::vector<std::string> CapturedStderr::lines() const {
  std::vector<std::string> lines;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quill::test
