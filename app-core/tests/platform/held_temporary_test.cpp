/*
 * Exercises temporaries that stay on disk while an object holds them, and the sweep that clears
 * those left behind. The tests place held and unheld files side by side, run
 * remove_stale_temporaries with a name predicate, and check which entries survive. A held file
 * ends in one of two ways: rename_to moves it over its target, or the holder's destruction deletes
 * it. A table then pins down which names count as unique temporaries.
 */
#include "platform/held_temporary.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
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
  // This name passes the predicate, so the hold alone keeps it from the sweep; the object must
  // stay in scope until the checks are done.
  HeldTemporary live = HeldTemporary::create(dir / "live.tmp");
  write_file_atomically(dir / "dead.tmp", "left by a writer that died");  // nobody holds it
  write_file_atomically(dir / "other.keep", "not a temporary");
  fs::create_directory(dir / "folder.tmp");
  // The link's own name matches while its target's does not. Neither the link nor the file behind
  // it may go.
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
  // Empty rather than "old target": the renamed file replaced it, and the holder's destruction did
  // not delete the file under its new name.
  EXPECT_EQ(read_file(dir / "target"), "");
  EXPECT_FALSE(fs::exists(dir / "stale.tmp"));

  {
    HeldTemporary held = HeldTemporary::create(dir / "held.tmp");
    // A name that is held is refused with EEXIST, unlike the stale file above, which was taken
    // over.
    EXPECT_EQ(test::error_of([&] { HeldTemporary::create(dir / "held.tmp"); }),
              "File exists (os error 17)");
    // A failed rename leaves the object in charge of its file, so held.tmp is still removed when
    // the block ends.
    EXPECT_EQ(test::error_of([&] { held.rename_to(dir / "missing" / "x"); }),
              "No such file or directory (os error 2)");
  }
  EXPECT_FALSE(fs::exists(dir / "held.tmp"));
}

TEST(HeldTemporary, UniqueNamesAreHeldUntilRenamed) {
  test::TempDir dir;
  std::optional<HeldTemporary> held = HeldTemporary::create_unique(dir.path(), "song.", ".part");
  const std::string name = held->path().filename().string();
  // For a name such as song.Ab12Cd.part the stem is "song", four characters where at least one is
  // needed.
  EXPECT_TRUE(is_unique_temporary_name(name, ".", ".part", 1)) << name;
  write_file_atomically(dir / "song.Zz9Aa0.part", "left by a writer that died");
  const auto is_part = [](std::string_view entry) {
    return is_unique_temporary_name(entry, ".", ".part", 1);
  };
  remove_stale_temporaries(dir.path(), is_part);
  EXPECT_TRUE(fs::exists(held->path()));
  EXPECT_FALSE(fs::exists(dir / "song.Zz9Aa0.part"));
  held->rename_to(dir / "song.mp3");
  // Destroying the holder after the rename must leave song.mp3 alone.
  held.reset();
  EXPECT_TRUE(fs::exists(dir / "song.mp3"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(HeldTemporary, UniqueNameTable) {
  struct Row {
    // The prefix is the text between the stem and the six random characters, not the start of the
    // name: 7.mp4.x9Y8z7.part splits into "7", ".mp4.", "x9Y8z7" and ".part".
    std::string_view name, prefix, suffix;
    // Least length of what precedes the prefix. In .b.mp4.Q1w2E3 with prefix "." the stem is
    // ".b.mp4", six characters against a minimum of two.
    std::size_t min_stem;
    bool expected;
  };
  const Row rows[] = {
      {"a.Ab12Cd.part", ".", ".part", 1, true},
      {".Ab12Cd.part", ".", ".part", 1, false},    // no stem
      {"a.Ab12C.part", ".", ".part", 1, false},    // five random characters
      {"a.Ab1-Cd.part", ".", ".part", 1, false},   // not a letter or digit
      {"a.Ab12Cd.parts", ".", ".part", 1, false},  // another suffix
      {"a_Ab12Cd.part", ".", ".part", 1, false},   // another separator
      {"7.mp4.x9Y8z7.part", ".mp4.", ".part", 1, true},
      {"7.mp3.x9Y8z7.part", ".mp4.", ".part", 1, false},
      {".b.mp4.Q1w2E3", ".", "", 2, true},
      {"cover.jpg.tmp-Q1w2E3", ".tmp-", "", 1, true},
      {"cover.jpg.tmp-Q1w2E", ".tmp-", "", 1, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_unique_temporary_name(row.name, row.prefix, row.suffix, row.min_stem),
              row.expected)
        << row.name;
  }
}

}  // namespace
}  // namespace quill::core
