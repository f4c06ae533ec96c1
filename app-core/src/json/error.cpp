/*
 * Forms the full error text on construction, so what() can return it without allocating.
 */
#include "json/error.hpp"

#include <utility>

namespace quill::json {

// text_ copies the member, not the moved-from parameter; this relies on message_ being declared
// before text_.
Error::Error(std::string message) : message_(std::move(message)), text_(message_) {}

Error::Error(std::string message, std::size_t line, std::size_t column)
    : message_(std::move(message)), line_(line), column_(column) {
  text_ = message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

}  // namespace quill::json
