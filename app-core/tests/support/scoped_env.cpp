/*
 * Swaps an environment variable in the constructor and puts the old state back in the destructor.
 */
#include "support/scoped_env.hpp"

#include <stdlib.h>

#include <utility>

namespace quill::test {

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, since setenv may invalidate getenv's pointer; unset stays nullopt,
  // distinct from empty.
  if (const char* old = getenv(name_.c_str())) previous_ = old;
  set_variable(name_, value);
}

ScopedEnv::~ScopedEnv() {
  set_variable(name_, previous_);
}

}  // namespace quill::test
