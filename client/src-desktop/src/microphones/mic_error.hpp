#pragma once

#include <stdexcept>

namespace quill::mic {

// A failure of a microphone operation; its text is what the page shows the user.
class MicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quill::mic
