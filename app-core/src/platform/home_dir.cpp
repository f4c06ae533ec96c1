/*
 * Looks for the home folder in the HOME variable first and in the password database second; an
 * empty value from either counts as none.
 */
#include "platform/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quill::core {

namespace {

std::optional<std::filesystem::path> home_from_passwd() {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  // The entry's strings live in `buffer`; grow it until they fit (or a sane cap is reached).
  while (true) {
    passwd entry{};
    passwd* result = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE means the entry did not fit, so 1024 bytes become 2048, then 4096. Once the buffer
    // has reached 1 MiB, ERANGE falls through to the failure test below, which ends the loop.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(result->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return std::filesystem::path(home);
  }
  return home_from_passwd();
}

}  // namespace quill::core
