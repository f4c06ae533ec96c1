/*
 * Feeds fixed inputs to the rules for paged server listings, file names and covers, and compares
 * the answers. The listing test plays each row's pages into a ListingPages until take() returns
 * false, then asks for the verdict. The other test checks extensions and fallback names, then
 * keeps covers in a temporary directory and reads them back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.hpp"
#include "source/remote/media_server_sync.hpp"
#include "source/remote/remote_files.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

// Pages of entries "<prefix><n>", numbered from `first`.
std::vector<std::string> page(std::size_t count, std::size_t first = 0, const char* prefix = "e") {
  std::vector<std::string> entries;
  // Callers pick ranges that overlap or leave gaps: page(200, 199) gives e199 to e398, which
  // repeats the last entry of page(200) and, with page(50, 400) next, leaves out e399.
  for (std::size_t n = first; n < first + count; ++n) entries.push_back(prefix + std::to_string(n));
  return entries;
}

TEST(RemoteRules, WhenAListingEndsAndWhetherItIsComplete) {
  struct Page {
    std::vector<std::string> entries;
    std::optional<std::uint64_t> total;
  };
  struct Case {
    const char* name;
    std::vector<Page> pages;  // the listing takes them until one ends it
    std::size_t taken;
    bool complete, repeated;
  };
  const std::optional<std::uint64_t> none;
  // Where a count is sent, the distinct ids must match it and it must not change: in the changing
  // case 200 + 200 ids equal the last count of 400, but the first page said 450. Without a count,
  // reaching the end is enough. A first page of 50 or 100 entries does not end a listing, because
  // a server may cap its pages below 200.
  const std::vector<Case> cases = {
      {"the count reached by a short page",
       {{page(200), 450}, {page(200, 200), 450}, {page(50, 400), 450}},
       3,
       true,
       false},
      {"no count: a short page after full ones",
       {{page(200), none}, {page(50, 200), none}},
       2,
       true,
       false},
      {"no count: an empty page", {{page(200), none}, {{}, none}}, 2, true, false},
      {"an empty listing", {{{}, 0}}, 1, true, false},
      {"a full page never ends it, whatever the count; more ids than counted is not complete",
       {{page(200), 100}, {page(200, 200), 100}, {page(10, 400), 100}},
       3,
       false,
       false},
      {"a page that repeats an entry and leaves one out",
       {{page(200), 450}, {page(200, 199), 450}, {page(50, 400), 450}},
       3,
       false,
       false},
      {"a count that changes while listing",
       {{page(200), 450}, {page(200, 250), 400}, {{}, 400}},
       3,
       false,
       false},
      {"a count that grows to the ids seen",
       {{page(200), 300}, {page(200, 200), 400}, {{}, 400}},
       3,
       false,
       false},
      {"a short first page without a count asks once more",
       {{page(50), none}, {{}, none}},
       2,
       true,
       false},
      {"a server that caps pages at 100",
       {{page(100), 250}, {page(100, 100), 250}, {page(50, 200), 250}},
       3,
       true,
       false},
      {"an empty page before the count", {{page(200), 450}, {{}, 450}}, 2, false, false},
      {"a short page before the count", {{page(200), 450}, {page(50, 200), 450}}, 2, false, false},
      {"a server that ignores the start", {{page(200), 450}, {page(200), 450}}, 2, false, true},
      {"the start ignored, no count", {{page(200), none}, {page(200), none}}, 2, false, true},
      {"a page of entries without ids is no repeat",
       {{{"", ""}, none}, {{"", ""}, none}, {{}, none}},
       3,
       true,
       false},
      {"a page partly seen before is no repeat",
       {{page(200), none}, {page(200, 100), none}, {{}, none}},
       3,
       true,
       false},
  };
  for (const Case& c : cases) {
    // A new object for each case, since the ids and counts of earlier pages decide how a later one
    // is judged.
    ListingPages pages(200);
    std::size_t taken = 0;
    for (const Page& p : c.pages) {
      ++taken;
      if (!pages.take(p.entries, p.total)) break;
    }
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(pages.complete(), c.complete) << c.name;
    EXPECT_EQ(pages.repeated(), c.repeated) << c.name;
  }
}

TEST(RemoteRules, NamesAndExtensions) {
  // The length limit is tried from both sides: 16 letters pass here and 17 fail below.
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

  // Covers are named by their bytes and their real format, and nothing else is kept.
  const test::TempDir dir;
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "image";
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "image";
  // The explicit length matters: a string built from the bare literal would stop at the first zero
  // byte of the size field.
  const std::string webp = std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + "image";
  for (const auto& [bytes, extension] : {std::pair{jpeg, ".jpg"}, {png, ".png"}, {webp, ".webp"}}) {
    const auto kept = keep_cover(dir.path(), bytes);
    ASSERT_TRUE(kept) << extension;
    EXPECT_EQ(kept->filename().string().size(),
              32u + std::string("_cover").size() + std::string(extension).size());
    EXPECT_EQ(kept->extension(), extension);
    // Keeping the same bytes again must give the same path, so equal covers share one file.
    EXPECT_EQ(keep_cover(dir.path(), bytes), kept);
    EXPECT_EQ(read_file(*kept), bytes);
  }
  // The last input starts as a valid JPEG and is 9 bytes over kCoverByteLimit, so only its size
  // can refuse it. The one before it is a RIFF container of another format.
  for (const std::string& refused :
       {std::string(), std::string("image"), std::string("GIF89a..."), std::string("RIFF....WAVE"),
        jpeg + std::string(kCoverByteLimit, 'x')}) {
    EXPECT_EQ(keep_cover(dir.path(), refused), std::nullopt) << refused.substr(0, 12);
  }
  // A missing directory gives no value, like refused bytes, and does not throw.
  EXPECT_EQ(keep_cover(dir / "missing", jpeg), std::nullopt);
}

}  // namespace
}  // namespace quill::core
