#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace quill::test {

// Collects what is written to std::cerr while it lives, from any thread, and restores the
// stream afterwards.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() const;
  // The complete lines written so far, without their line feeds.
  std::vector<std::string> lines() const;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* previous_;
};

}  // namespace quill::test
