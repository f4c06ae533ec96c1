#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "source/remote/remote_answers.hpp"
#include "source/remote/remote_files.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

TEST(RemoteRules, WhenAListingEnds) {
  struct Case {
    std::size_t count, requested, largest_earlier;
    bool server_says_done, ends;
  };
  const std::vector<Case> cases = {
      {0, 200, 0, false, true},       // an empty page
      {200, 200, 0, true, false},     // a full page, whatever the count says
      {50, 200, 200, false, true},    // shorter than the pages before
      {50, 200, 0, true, true},       // short, and the count says that was all
      {50, 200, 0, false, false},     // short first page without a count: ask once more
      {100, 200, 100, false, false},  // a server that caps pages at 100
      {99, 200, 100, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ends_listing(c.count, c.requested, c.largest_earlier, c.server_says_done), c.ends)
        << c.count << " " << c.largest_earlier;
  }
}

TEST(RemoteRules, NamesAndExtensions) {
  for (const char* safe : {"flac", "MP3", "m4a", "abcdefghijklmnop"}) {
    EXPECT_TRUE(is_safe_extension(safe)) << safe;
  }
  for (const char* unsafe :
       {"", ".", "..", "a/b", "a\\b", "fl ac", "abcdefghijklmnopq", "\xC3\xA9"}) {
    EXPECT_FALSE(is_safe_extension(unsafe)) << unsafe;
  }
  EXPECT_EQ(non_blank_or(std::string("\u00A0 Road \t"), "Playlist"), "Road");
  EXPECT_EQ(non_blank_or(std::string(" \u3000"), "Playlist"), "Playlist");
  EXPECT_EQ(non_blank_or(std::nullopt, "Unknown"), "Unknown");

  const test::TempDir dir;
  EXPECT_EQ(keep_cover(dir.path(), ""), std::nullopt);
  const auto first = keep_cover(dir.path(), "image");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->filename().string().size(), 32u + std::string("_cover.jpg").size());
  EXPECT_EQ(keep_cover(dir.path(), "image"), first);
  EXPECT_EQ(read_file(*first), "image");
  EXPECT_EQ(keep_cover(dir / "missing", "x"), std::nullopt);
}

}  // namespace
}  // namespace quill::core
