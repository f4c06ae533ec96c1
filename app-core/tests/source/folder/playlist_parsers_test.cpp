/*
 * Checks how playlists are read in two stages: m3u_entries and pls_entries turn a playlist's text
 * into raw entries, and resolve_playlist_entry turns one entry into the real path of an existing
 * file. The parsers get strings in memory, so only the resolver's test makes files.
 */
#include "source/folder/playlist_parsers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

TEST(PlaylistParsers, M3uEntries) {
  struct Case {
    const char* name;
    std::string text;
    Entries entries;
  };
  // Lines are trimmed before the test for #, so an indented # line is a comment too. The literal
  // with two byte order marks is split before a.mp3 because a is a hex digit and would be read as
  // part of the \xBF escape.
  const Case cases[] = {
      {"bom and extended header",
       "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - Title\r\n../Music/a.mp3\r\n\r\n  b.mp3  \n",
       {"../Music/a.mp3", "b.mp3"}},
      {"bom before an entry",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a.mp3\nb.mp3",
       {"a.mp3", "b.mp3"}},
      {"unicode blanks trimmed", "\xE3\x80\x80x y.mp3\xC2\xA0\n", {"x y.mp3"}},
      {"comments anywhere", "a.mp3\n # not a comment after trim\n#c\n", {"a.mp3"}},
      {"quotes kept for the resolver", "\"a b.mp3\"", {"\"a b.mp3\""}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(m3u_entries(c.text), c.entries) << c.name;
}

TEST(PlaylistParsers, PlsEntries) {
  struct Case {
    const char* name;
    std::string text;
    Entries entries;
  };
  // Entries are sorted by number with ties left in file order, so File0 moves ahead of the two
  // numbered 1. The key ignores case, and 18446744073709551615 is the largest number that fits 64
  // bits; one more and the line is dropped.
  const Case cases[] = {
      {"ordered by number",
       "[playlist]\nFile2=b.mp3\nTitle2=B\nFile1=a.mp3\nLength1=10\nNumberOfEntries=2\nVersion=2\n",
       {"a.mp3", "b.mp3"}},
      {"same number keeps file order",
       "file1=x.mp3\nFILE1=y.mp3\nFile0=w.mp3",
       {"w.mp3", "x.mp3", "y.mp3"}},
      {"blank before equals is no entry", "File1 =a.mp3\nFile2=b.mp3", {"b.mp3"}},
      {"empty or blank value is no entry", "File1=\nFile2=   \nFile3=c.mp3", {"c.mp3"}},
      {"plus sign allowed", "File+3=c.mp3\nFile+=x\nFile-1=y\nFile1a=z", {"c.mp3"}},
      {"number beyond 64 bits", "File18446744073709551616=a\nFile18446744073709551615=b", {"b"}},
      {"value keeps later equals", "File1=a=b.mp3", {"a=b.mp3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pls_entries(c.text), c.entries) << c.name;
}

TEST(PlaylistParsers, ResolveEntry) {
  test::TempDir tmp;
  fs::create_directories(tmp / "lists");
  fs::create_directories(tmp / "music");
  std::ofstream(tmp / "music/a.mp3") << "x";
  fs::create_directory_symlink(tmp / "music", tmp / "via_link");
  // The expected path is canonical because the resolver follows links: the entry through via_link
  // must give the same path as the direct one.
  const fs::path real = fs::canonical(tmp / "music/a.mp3");
  const fs::path base = tmp / "lists";

  struct Case {
    std::string entry;
    std::optional<fs::path> resolved;
  };
  const Case cases[] = {
      {"../music/a.mp3", real},
      {"  \"../music/a.mp3\"  ", real},
      {"\"\"../via_link/a.mp3\"", real},
      {(tmp / "music/a.mp3").string(), real},
      {(tmp / "via_link/./a.mp3").string(), real},
      {"../music/missing.mp3", std::nullopt},
      {"http://example.invalid/a.mp3", std::nullopt},
      {"file://" + (tmp / "music/a.mp3").string(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_playlist_entry(base, c.entry), c.resolved) << c.entry;
}

}  // namespace
}  // namespace quill::core
