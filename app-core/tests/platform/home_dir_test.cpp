/*
 * Checks that a non-empty HOME wins as it stands, blanks included, and that an empty or unset one
 * gives way to the password database entry of the real user id.
 */
#include "platform/home_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.hpp"

namespace quill::core {
namespace {

// Computed independently of home_dir; an entry without a directory counts as no home.
std::optional<std::filesystem::path> passwd_home() {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(entry->pw_dir);
}

TEST(HomeDir, TakesHomeFromTheEnvironment) {
  test::ScopedEnv home("HOME", "/srv/singer home");
  EXPECT_EQ(home_dir(), std::filesystem::path("/srv/singer home"));
}

TEST(HomeDir, FallsBackToThePasswordDatabase) {
  const auto expected = passwd_home();
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
    test::ScopedEnv home("HOME", value);
    EXPECT_EQ(home_dir(), expected);
  }
}

}  // namespace
}  // namespace quill::core
