#pragma once

#include <optional>
#include <string>

namespace quill::test {

// Sets (a value) or unsets (std::nullopt) an environment variable for the lifetime of the object
// and restores the previous state afterwards. The environment is process-wide: use it only where
// no other thread reads it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace quill::test
