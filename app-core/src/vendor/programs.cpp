/*
 * Looks for programs in the folders of PATH and runs them to their end. The two functions don't
 * call each other: a caller finds a program with the first or brings its own path to the second.
 * Both ways a run can go wrong become a CoreError that starts with the caller's words.
 */
#include "vendor/programs.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core_error/core_error.hpp"
#include "platform/process.hpp"
#include "text/utf8.hpp"

namespace quill::core {

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path_variable = std::getenv("PATH");
  if (path_variable == nullptr) return std::nullopt;
  std::string_view rest(path_variable);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::filesystem::path folder(rest.substr(0, colon));
    if (folder.is_absolute()) {
      std::filesystem::path candidate = folder / name;
      std::error_code ignored;
      if (std::filesystem::is_regular_file(candidate, ignored) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    // Drops the folder just tried and its colon: "/a:/b" becomes "/b". After a trailing colon the
    // rest is empty, which gives one more round with a skipped folder.
    rest.remove_prefix(colon + 1);
  }
}

void run_tool(const std::filesystem::path& program, std::vector<std::string> args,
              std::string_view cannot_start, std::string_view failed,
              std::optional<std::chrono::milliseconds> timeout) {
  ProcessResult result;
  try {
    result =
        run_process(ProcessSpec{.program = program, .args = std::move(args), .timeout = timeout});
  } catch (const CoreError& error) {
    throw CoreError::message(std::string(cannot_start) + ": " + error.what());
  }
  if (!result.succeeded()) {
    throw CoreError::message(std::string(failed) + ": " + utf8_lossy(result.stderr_data));
  }
}

}  // namespace quill::core
