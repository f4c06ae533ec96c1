/*
 * Runs the test binary again as a child process limited to one test, and lets that child read its
 * role back from its own command line.
 */
#include "support/test_child.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quill::test {

namespace {

constexpr std::string_view kRoleFlag = "--quill-child-role=";

}  // namespace

core::ProcessResult run_test_child(const std::string& test_name, const std::string& role) {
  core::ProcessSpec spec;
  // Resolved here, because inside the child /proc/self would name the child itself.
  spec.program = std::filesystem::read_symlink("/proc/self/exe");
  // GoogleTest leaves arguments it does not know alone; the child finds its role among them.
  spec.args = {"--gtest_filter=" + test_name, std::string(kRoleFlag) + role};
  spec.timeout = std::chrono::minutes(2);
  return core::run_process(spec);
}

std::optional<std::string> child_role() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = all.find('\0', at);
    // Arguments in cmdline are separated by NUL bytes, and the last may lack one; the view then
    // runs to the end of the text.
    const std::string_view arg(all.data() + at, (end == std::string::npos ? all.size() : end) - at);
    if (arg.starts_with(kRoleFlag)) return std::string(arg.substr(kRoleFlag.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace quill::test
