/*
 * Checks which folders are accepted for application data. Requests are judged after symbolic links
 * and `..` are resolved, and relative paths are refused outright.
 */
#include "setup/setup_folders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core_error/core_error.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// Turns both results into text, the resolved path or the refusal, so that one table covers them.
// Exceptions other than `CoreError` pass through and fail the test.
std::string outcome(const fs::path& requested) {
  try {
    return checked_setup_folder(requested).string();
  } catch (const CoreError& error) {
    return std::string("refused: ") + error.what();
  }
}

TEST(SetupFolders, SystemFoldersAndTheHomeFolderAreRefusedAfterResolving) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "music");
  fs::create_directory_symlink("/etc", dir / "to-etc");
  // Makes the home folder rows independent of the user who runs the test.
  test::ScopedEnv home_env("HOME", home.string());
  // The working folder belongs to the whole process, so it is saved here and restored at the end.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());

  const std::string refused = "refused: cannot use ";
  const std::string tail = " for application data: it is a system folder";
  // `/lib64x/data` is allowed: sharing the first letters with `/lib64` does not put it inside that
  // folder.
  const struct {
    fs::path requested;
    std::string expected;
  } cases[] = {
      {"/", refused + "/" + tail},
      {"/usr", refused + "/usr" + tail},
      {"/usr/share/quill", refused + "/usr/share/quill" + tail},
      {"/etc/", refused + "/etc" + tail},
      {"/tmp", refused + "/tmp" + tail},
      {"/home", refused + "/home" + tail},
      {"/var/../sys/kernel", refused + "/sys/kernel" + tail},
      {dir / "to-etc" / "quill", refused + "/etc/quill" + tail},
      {home, refused + home.string() + tail},
      {home / "music" / ".." / ".", refused + home.string() + tail},
      // Allowed: resolved and absolute.
      {home / "music" / "../karaoke/", (home / "karaoke").string()},
      {"/lib64x/data", "/lib64x/data"},
      // Relative: it would depend on the folder the program was started from.
      {"rel/data",
       "refused: cannot use rel/data for application data: give the folder's full "
       "path"},
      {"./karaoke",
       "refused: cannot use ./karaoke for application data: give the folder's full "
       "path"},
  };
  // EXPECT lets the loop go on after a mismatch, so the restore below still runs.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.requested), c.expected) << c.requested;
  fs::current_path(cwd);
}

}  // namespace
}  // namespace quill::core
