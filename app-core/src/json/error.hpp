#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace quill::json {

// An error of the JSON reader or writer. The text reader positions its errors (line from 1,
// column in bytes from 1); the value reader and the writers do not. what() is the message
// followed by " at line L column C" when a position is known.
class Error : public std::exception {
 public:
  explicit Error(std::string message);
  Error(std::string message, std::size_t line, std::size_t column);

  const std::string& message() const noexcept { return message_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }

  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
  std::string text_;
};

}  // namespace quill::json
