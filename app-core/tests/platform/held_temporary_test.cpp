#include "platform/held_temporary.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

bool is_tmp(std::string_view name) {
  return name.ends_with(".tmp");
}

TEST(HeldTemporary, ASweepTakesOnlyWhatNobodyHolds) {
  test::TempDir dir;
  HeldTemporary live = HeldTemporary::create(dir / "live.tmp");
  write_file_atomically(dir / "dead.tmp", "left by a writer that died");  // nobody holds it
  write_file_atomically(dir / "other.keep", "not a temporary");
  fs::create_directory(dir / "folder.tmp");
  fs::create_symlink(dir / "other.keep", dir / "link.tmp");

  remove_stale_temporaries(dir.path(), is_tmp);
  EXPECT_TRUE(fs::exists(dir / "live.tmp"));
  EXPECT_FALSE(fs::exists(dir / "dead.tmp"));
  EXPECT_TRUE(fs::exists(dir / "other.keep"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.tmp"));
}

TEST(HeldTemporary, CreatedRenamedOrRemovedWithItsHolder) {
  test::TempDir dir;
  write_file_atomically(dir / "stale.tmp", "old bytes");
  {
    // A stale file of the name is taken over, empty.
    HeldTemporary taken = HeldTemporary::create(dir / "stale.tmp");
    EXPECT_EQ(read_file(taken.path()), "");
    write_file_atomically(dir / "target", "old target");
    taken.rename_to(dir / "target");
  }
  EXPECT_EQ(read_file(dir / "target"), "");
  EXPECT_FALSE(fs::exists(dir / "stale.tmp"));

  {
    HeldTemporary held = HeldTemporary::create(dir / "held.tmp");
    EXPECT_EQ(test::error_of([&] { HeldTemporary::create(dir / "held.tmp"); }),
              "File exists (os error 17)");
    EXPECT_EQ(test::error_of([&] { held.rename_to(dir / "missing" / "x"); }),
              "No such file or directory (os error 2)");
  }
  EXPECT_FALSE(fs::exists(dir / "held.tmp"));
}

}  // namespace
}  // namespace quill::core
