#pragma once

#include <optional>
#include <string>

#include "platform/process.hpp"

namespace quill::test {

// Runs this test program again as a process of its own that runs only the test `test_name`
// ("Suite.Test") with `role`, which that test reads with child_role(). The child inherits the
// environment (QUILLBORANT_DATA_PATH among it). Blocks until it ends; any thread.
core::ProcessResult run_test_child(const std::string& test_name, const std::string& role);

// The role this process was given by run_test_child; absent in an ordinary run, where the
// child's test skips itself.
std::optional<std::string> child_role();

}  // namespace quill::test
