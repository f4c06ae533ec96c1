/*
 * Stores one 3 MiB picture from eight threads at once and checks that all get the same path, named
 * by the picture's hash, and that the cache holds that one complete file.
 */
#include "media/cover.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "blake3/blake3.hpp"
#include "media/media_fixtures.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

TEST(StoreCover, ConcurrentStoresOfOnePictureLeaveOneWholeFile) {
  test::TempDir cache;
  const std::string picture(3 << 20, '\x7f');
  std::vector<fs::path> paths(8);
  std::vector<std::thread> threads;
  for (fs::path& path : paths) {
    // Each thread assigns to its own element, so the vector needs no lock.
    threads.emplace_back([&] { path = store_cover(cache.path(), picture); });
  }
  for (std::thread& t : threads) t.join();

  const fs::path expected = cache / (hex_prefix_32(blake3_hash(picture)) + "_cover.jpg");
  for (const fs::path& path : paths) EXPECT_EQ(path, expected);
  EXPECT_EQ(test::read_file(expected), picture);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quill::core
