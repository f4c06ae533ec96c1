/*
 * Checks where the vendor folder lies, when it counts as ready, and what clearing it may delete.
 * The tests work on real files under a temporary data directory: they build a layout, call the
 * vendor functions and look at what is on disk afterwards. Writing config.json there moves the
 * vendor folder elsewhere in the middle of a test. Clearing depends on an earlier
 * prepare_vendor_dir(), which separates a folder made by the setup from a user's own.
 */
#include "vendor/vendor_layout.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core_error/core_error.hpp"
#include "platform/file_io.hpp"
#include "support/file_permissions.hpp"
#include "vendor/toolchain_fixture.hpp"

namespace quill::core::test_vendor {
namespace {

namespace fs = std::filesystem;

// The files is_ready() asks for, relative to the vendor folder. make_complete() creates them and
// the readiness test breaks them one at a time.
const char* const kReadyEntries[] = {".ready", "ffmpeg", "venv/bin/python", "analyzer/analyze.py"};

class VendorLayout : public VendorTest {
 protected:
  void make_complete() {
    for (const char* entry : kReadyEntries) {
      // Some entries lie in subfolders, such as venv/bin for the interpreter, which must exist
      // before the file is written.
      fs::create_directories((vendor() / entry).parent_path());
      write_file_atomically(vendor() / entry, "x");
    }
  }
};

TEST_F(VendorLayout, PathsFollowTheVendorSetting) {
  EXPECT_EQ(venv_python_path(), vendor() / "venv" / "bin" / "python");
  // The path was already asked for once above, so this also shows that a changed setting takes
  // effect without a restart.
  write_file_atomically(data_ / "config.json",
                        R"({"cache_paths":{"vendor":")" + (dir_ / "elsewhere").string() + R"("}})");
  EXPECT_EQ(venv_python_path(), dir_ / "elsewhere" / "venv" / "bin" / "python");
  EXPECT_EQ(uv_path(), dir_ / "elsewhere" / "uv");
}

TEST_F(VendorLayout, IsReadyNeedsAllFourAsFiles) {
  EXPECT_FALSE(is_ready()) << "fresh data directory";
  make_complete();
  EXPECT_TRUE(is_ready());
  write_file_atomically(vendor() / "uv", "");  // uv is not looked at
  fs::remove(vendor() / "uv");
  EXPECT_TRUE(is_ready());

  // Each round ends by restoring its entry as a plain file, so the other three are intact and a
  // false result comes from this entry alone.
  for (const char* entry : kReadyEntries) {
    SCOPED_TRACE(entry);
    const fs::path path = vendor() / entry;
    fs::remove(path);
    EXPECT_FALSE(is_ready()) << "missing";
    fs::create_directory(path);
    EXPECT_FALSE(is_ready()) << "a folder in its place";
    fs::remove(path);
    // Nothing is created at this target, so the link exists but leads to no file.
    fs::create_symlink(dir_ / "nowhere", path);
    EXPECT_FALSE(is_ready()) << "a dangling link";
    fs::remove(path);
    write_file_atomically(dir_ / "target", "x");
    fs::create_symlink(dir_ / "target", path);
    EXPECT_TRUE(is_ready()) << "a link to a file (how ffmpeg and the venv python are made)";
    fs::remove(path);
    write_file_atomically(path, "x");
  }
}

TEST_F(VendorLayout, ReadyMarkerHoldsOk) {
  // The vendor folder does not exist yet; writing the marker creates it.
  write_ready_marker();
  EXPECT_EQ(read_file(vendor() / ".ready"), "ok");
  // A longer old text shows that the marker is replaced whole, with no tail left behind the "ok".
  write_file_atomically(vendor() / ".ready", "something longer");
  write_ready_marker();
  EXPECT_EQ(read_file(vendor() / ".ready"), "ok");

  fs::remove_all(vendor());
  // A regular file at the folder's path makes the write fail, even for root.
  write_file_atomically(vendor(), "a file where the folder should be");
  try {
    write_ready_marker();
    FAIL() << "no error";
  } catch (const CoreError& error) {
    // Only the prefix is compared; the rest of the message is left open.
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to mark ready: ")) << error.what();
  }
}

TEST_F(VendorLayout, ClearDeletesOnlyOurFolder) {
  clear_vendor_dir();  // missing: nothing to do

  // A folder the setup made is ours, whatever it holds by now.
  prepare_vendor_dir();
  // Filled after the folder was prepared, so ownership does not depend on what it contains later.
  make_complete();
  fs::create_directories(vendor() / "python" / "lib");
  clear_vendor_dir();
  EXPECT_FALSE(fs::exists(vendor()));

  // An empty folder is harmless to delete.
  fs::create_directories(vendor());
  clear_vendor_dir();
  EXPECT_FALSE(fs::exists(vendor()));

  // A user's folder named by the settings keeps everything.
  const fs::path users = dir_ / "Documents";
  fs::create_directories(users / "photos");
  write_file_atomically(users / "thesis.txt", "years of work");
  write_file_atomically(data_ / "config.json",
                        R"({"cache_paths":{"vendor":")" + users.string() + R"("}})");
  prepare_vendor_dir();  // a setup step does not adopt it either
  try {
    clear_vendor_dir();
    FAIL() << "no error";
  } catch (const CoreError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to clear vendor directory: " + users.string() +
                  " holds files that Quillborant did not put there; choose an empty folder for "
                  "the analysis toolchain");
  }
  // The refusal must come before any deletion, so both the file and the subfolder have to survive.
  EXPECT_EQ(read_file(users / "thesis.txt"), "years of work");
  EXPECT_TRUE(fs::is_directory(users / "photos"));
}

TEST_F(VendorLayout, ClearReportsAFolderThatCannotBeDeleted) {
  // Makes the folder ours; otherwise clearing would refuse it for its contents and never meet the
  // permission error.
  prepare_vendor_dir();
  fs::create_directories(vendor() / "locked");
  write_file_atomically(vendor() / "locked" / "file", "x");
  {
    // Deleting a file needs write permission on the folder that holds it, so read and execute
    // alone block the removal. The inner block ends the restriction before the file is read back.
    const test::ScopedMode locked(vendor() / "locked",
                                  fs::perms::owner_read | fs::perms::owner_exec);
    const test::ObeyFilePermissions as_a_user;  // root would delete from the folder regardless
    try {
      clear_vendor_dir();
      // ADD_FAILURE lets the test go on to the check of the file below, where FAIL would return at
      // once.
      ADD_FAILURE() << "no error";
    } catch (const CoreError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Failed to clear vendor directory: Permission denied (os error 13)");
    }
  }
  EXPECT_EQ(read_file(vendor() / "locked" / "file"), "x");
}

}  // namespace
}  // namespace quill::core::test_vendor
