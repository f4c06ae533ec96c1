/*
 * Checks how cache folders are resolved, what they default to and how they are moved. Paths left
 * out of a CachePaths must stay out of the result and leave their folders untouched. The tests
 * work in the fixture's temporary data folder.
 */
#include "vendor/cache_locations.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core_error/core_error.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "vendor/toolchain_fixture.hpp"

namespace quill::core::test_vendor {
namespace {

namespace fs = std::filesystem;

using CacheLocations = VendorTest;

TEST_F(CacheLocations, ResolvesGivenEntriesOnly) {
  const fs::path cwd = fs::current_path();
  const CachePaths resolved =
      resolve_cache_paths(CachePaths{.songs = dir_ / "songs", .models = "relative/models"});
  // The relative path is joined to the working directory, the absolute one is kept, and the
  // comparison also requires the entries not given to stay unset.
  EXPECT_EQ(resolved, (CachePaths{.songs = dir_ / "songs", .models = cwd / "relative/models"}));

  try {
    // An entry that is present but empty is an error, unlike one left out.
    resolve_cache_paths(CachePaths{.songs = dir_ / "songs", .vendor = ""});
    FAIL() << "no error";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "data_path cannot be empty");
  }
}

TEST_F(CacheLocations, DefaultsLieInTheDataDirectory) {
  EXPECT_EQ(default_cache_paths(),
            (CachePaths{data_ / "cache", data_ / "videos", data_ / "models", data_ / "vendor"}));
}

TEST_F(CacheLocations, MovesOnlyTheGivenCaches) {
  for (const char* cache : {"cache", "videos", "models", "vendor"}) {
    fs::create_directories(data_ / cache);
    // Each file holds its folder's name, so its content tells later which cache it came from.
    write_file_atomically(data_ / cache / "file", cache);
  }
  migrate_cache_dirs(CachePaths{.songs = dir_ / "new-songs", .vendor = dir_ / "new-vendor"});

  EXPECT_EQ(read_file(dir_ / "new-songs" / "file"), "cache");
  EXPECT_FALSE(fs::exists(data_ / "cache" / "file"));
  for (const char* cache : {"videos", "models", "vendor"}) {
    EXPECT_EQ(read_file(data_ / cache / "file"), cache);
  }
  // The vendor cache was given a new place too, yet its file stays where it was and the target is
  // not created.
  EXPECT_FALSE(fs::exists(dir_ / "new-vendor"));
}

}  // namespace
}  // namespace quill::core::test_vendor
