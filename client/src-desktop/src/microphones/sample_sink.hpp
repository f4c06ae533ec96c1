#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::mic {

// Where a capture's sample blocks go: on the desktop, the page's channel of that capture.
// A handle may be shared and used from any thread; messages arrive in the order sent.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  // Sends one JSON message. Returns the error text when it cannot be delivered (the page that
  // made the channel is gone), none when it was sent.
  virtual std::optional<std::string> send(std::string_view json) = 0;
};

}  // namespace quill::mic
