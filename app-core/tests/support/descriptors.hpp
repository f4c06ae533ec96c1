#pragma once

#include <set>

namespace quill::test {

// This process's descriptors (3 and up) that a child started now would inherit: those without
// close-on-exec.
std::set<int> inheritable_descriptors();

}  // namespace quill::test
