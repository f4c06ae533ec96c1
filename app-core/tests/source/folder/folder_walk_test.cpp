/*
 * Builds small folder trees in a temporary directory, walks them with walk_library_folder and
 * compares the files and unseen places it returns with what was put there. touch makes the files,
 * relative cuts the root off the results, and walk_in_listing_order is a plain recursive walk that
 * supplies the expected order for the larger tree. The permission tests set a folder's mode first
 * and then run as a user bound by it, since root could read the folder regardless. The two tests
 * of extensions pass bare names and create no files.
 */
#include "source/folder/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core_error/core_error.hpp"
#include "support/file_permissions.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

// Works on the text of the paths, so a file reached through a link keeps the link's name:
// lib/linked/c.mp3 gives linked/c.mp3, where fs::relative would follow the link out of the root.
// The set drops order and duplicates, so callers check the size of the vector as well.
std::set<fs::path> relative(const std::vector<fs::path>& files, const fs::path& root) {
  std::set<fs::path> out;
  for (const auto& f : files) out.insert(f.lexically_relative(root));
  return out;
}

TEST(FolderWalk, FollowsLinksSkipsLoopsAndBrokenLinks) {
  test::TempDir tmp;
  const fs::path root = tmp / "lib";
  touch(root / "a.mp3");
  touch(root / ".hidden.mp3");
  touch(root / "deep/er/b.mp3");
  touch(tmp / "outside/c.mp3");
  fs::create_directory_symlink(tmp / "outside", root / "linked");
  // A link to a file is listed beside its target, so alias.mp3 and a.mp3 both come out; it is only
  // folders that are walked once.
  fs::create_symlink(root / "a.mp3", root / "alias.mp3");
  fs::create_directory_symlink(root, root / "deep/back_to_root");  // a loop
  fs::create_symlink(tmp / "nowhere.mp3", root / "broken.mp3");

  const LibraryWalk walk = walk_library_folder(root);
  EXPECT_EQ(relative(walk.files, root), (std::set<fs::path>{"a.mp3", ".hidden.mp3", "deep/er/b.mp3",
                                                            "linked/c.mp3", "alias.mp3"}));
  EXPECT_EQ(walk.files.size(), 5u);
  EXPECT_TRUE(walk.unseen.empty());  // a broken link and a loop are nothing to keep
}

// A folder reached twice, through links or as itself, is walked once; its own path wins over
// any link to it, whatever the listing order.
TEST(FolderWalk, EachRealFolderOnce) {
  test::TempDir tmp;
  const fs::path root = tmp / "lib";
  touch(root / "Albums/x.mp3");
  touch(tmp / "outside/e.mp3");
  // In name order 0_first comes before Albums and the other two after it, so a walk that kept
  // whichever name came first would pick a link, both forwards and backwards.
  for (const char* name : {"0_first", "a_link", "z_link"}) {
    fs::create_directory_symlink(root / "Albums", root / name);
  }
  fs::create_directory_symlink(tmp / "outside", root / "out1");
  fs::create_directory_symlink(tmp / "outside", root / "out2");
  // Leads from a linked folder back into the root's own tree; x.mp3 must not come out again as
  // out1/back_in/x.mp3.
  fs::create_directory_symlink(root / "Albums", tmp / "outside/back_in");

  const LibraryWalk walk = walk_library_folder(root);
  const std::set<fs::path> files = relative(walk.files, root);
  EXPECT_EQ(walk.files.size(), 2u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files.contains("Albums/x.mp3"));
  // The outside folder has no path of its own below the root, so either link may name it,
  // depending on the listing order.
  EXPECT_TRUE(files.contains("out1/e.mp3") || files.contains("out2/e.mp3"));
}

// Depth first in listing order, as the directory listings give it; linked folders are left out
// and named in `links`.
void walk_in_listing_order(const fs::path& directory, std::vector<fs::path>& files,
                           std::vector<fs::path>& links) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    // Asked before is_directory, which follows links and would send the walk into a linked folder
    // at once instead of leaving it for later.
    if (entry.is_symlink()) {
      links.push_back(entry.path());
    } else if (entry.is_directory()) {
      walk_in_listing_order(entry.path(), files, links);
    } else {
      files.push_back(entry.path());
    }
  }
}

// Each artist gets 17 files: one cover, and four albums with three tracks and one file in a
// subfolder. The cover counts in the expected list too, as the walk does not filter by extension.
void make_artists(const fs::path& root, int artists) {
  for (int artist = 0; artist < artists; ++artist) {
    const fs::path artist_dir = root / ("Artist " + std::to_string(artist));
    touch(artist_dir / "cover.jpg");
    for (int album = 0; album < 4; ++album) {
      const fs::path album_dir = artist_dir / ("Album " + std::to_string(album));
      for (int track = 0; track < 3; ++track) touch(album_dir / (std::to_string(track) + ".mp3"));
      touch(album_dir / "Disc 2/1.mp3");
    }
  }
}

// Folders are listed ahead on several threads; the files still come depth first, each folder's
// entries in the order of its listing, a subfolder's files where the subfolder stands, and the
// folders behind links after the folder's own tree, in the order the walk met the links.
TEST(FolderWalk, ManyFoldersComeDepthFirstInListingOrder) {
  test::TempDir tmp;
  const fs::path root = tmp / "lib";
  make_artists(root, 12);
  touch(root / "loose.mp3");
  make_artists(tmp / "drive1", 3);
  make_artists(tmp / "drive2", 2);
  fs::create_directory_symlink(tmp / "drive1", root / "Artist 3/more");
  fs::create_directory_symlink(tmp / "drive2", root / "other");
  std::vector<fs::path> expected;
  std::vector<fs::path> links;
  walk_in_listing_order(root, expected, links);
  ASSERT_EQ(links.size(), 2u);
  // The path is copied because the callee takes it by reference and may append to links, which can
  // move the vector's elements while the reference is in use. The order of links depends on the
  // listing, so neither drive is assumed to come first.
  for (std::size_t i = 0; i < 2; ++i) walk_in_listing_order(fs::path(links[i]), expected, links);
  // 12 + 3 + 2 = 17 artists with 17 files each, plus loose.mp3, make 290; this guards the helper
  // before its result is used as the expected value.
  ASSERT_EQ(expected.size(), 17u * (1 + 4 * 4) + 1);
  EXPECT_EQ(walk_library_folder(root).files, expected);
}

TEST(FolderWalk, LinkedRootAndFileRoot) {
  test::TempDir tmp;
  touch(tmp / "real/a.mp3");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The root may itself be a link, and the files are then named through it, not by the resolved
  // path.
  EXPECT_EQ(walk_library_folder(tmp / "link").files, std::vector<fs::path>{tmp / "link" / "a.mp3"});
  EXPECT_EQ(walk_library_folder(tmp / "real/a.mp3").files,
            std::vector<fs::path>{tmp / "real/a.mp3"});
}

TEST(FolderWalk, MissingOrUnreadableRootIsAnError) {
  test::TempDir tmp;
  try {
    walk_library_folder(tmp / "unplugged");
    FAIL() << "expected an error";
  } catch (const CoreError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read library folder " +
                                             (tmp / "unplugged").string() +
                                             ": No such file or directory (os error 2)");
  }
  EXPECT_THROW(check_library_folder(tmp / "unplugged"), CoreError);
  touch(tmp / "a.mp3");
  EXPECT_NO_THROW(check_library_folder(tmp / "a.mp3"));
  // This path goes on below a plain file, so it cannot exist, although a.mp3 itself passes as a
  // library.
  EXPECT_THROW(check_library_folder(tmp / "a.mp3/sub"), CoreError);

  fs::create_directory(tmp / "locked");
  const test::ScopedMode locked(tmp / "locked", fs::perms::none);
  const test::ObeyFilePermissions as_a_user;
  EXPECT_THROW(walk_library_folder(tmp / "locked"), CoreError);
  EXPECT_THROW(check_library_folder(tmp / "locked"), CoreError);
}

// A folder that cannot be listed, or whose entries cannot be looked at, is reported: what the
// library holds below it is not known to be gone.
TEST(FolderWalk, UnreadablePlacesAreReported) {
  // With no access the listing itself fails, so the folder is reported. With read but no search
  // permission the names can be listed but not looked at, so the entry is reported instead. In
  // both cases ok.mp3 must still be found.
  const struct {
    const char* name;
    fs::perms mode;
    const char* unseen;
  } cases[] = {
      {"no access", fs::perms::none, "locked"},
      {"readable, not searchable", fs::perms::owner_read, "locked/hidden.mp3"},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    touch(tmp / "ok.mp3");
    touch(tmp / "locked/hidden.mp3");
    const test::ScopedMode locked(tmp / "locked", c.mode);
    const test::ObeyFilePermissions as_a_user;
    const LibraryWalk walk = walk_library_folder(tmp.path());
    EXPECT_EQ(walk.files, std::vector<fs::path>{tmp / "ok.mp3"}) << c.name;
    ASSERT_EQ(walk.unseen.size(), 1u) << c.name;
    EXPECT_EQ(walk.unseen[0].path, tmp / c.unseen) << c.name;
    EXPECT_EQ(walk.unseen[0].reason, "Permission denied (os error 13)") << c.name;
  }
}

TEST(FolderWalk, KindsByExtension) {
  struct Case {
    const char* name;
    std::optional<SongFileKind> kind;
  };
  // Only the last extension counts, in any letter case. A leading dot starts a name, not an
  // extension, so .mp3 has no kind, and a byte that is not valid UTF-8 gives no kind instead of an
  // error.
  const Case cases[] = {
      {"a.mp3", SongFileKind::Audio},
      {"a.FLAC", SongFileKind::Audio},
      {"a.Opus", SongFileKind::Audio},
      {"a.WebM", SongFileKind::Video},
      {"a.mkv", SongFileKind::Video},
      {"a.KVX", SongFileKind::Bundle},
      {"a.usdx", SongFileKind::Usdx},
      {"a.txt", SongFileKind::Usdx},
      {"a.jpg", std::nullopt},
      {"mp3", std::nullopt},
      {".mp3", std::nullopt},
      {"a.", std::nullopt},
      {"a.mp3.bak", std::nullopt},
      {"a.b\xff", std::nullopt},
      {"a.m\xE2\x84\xAAv", SongFileKind::Video},  // KELVIN SIGN lower-cases to k
  };
  for (const auto& c : cases) {
    EXPECT_EQ(song_file_kind_by_extension(c.name), c.kind) << c.name;
  }
}

TEST(FolderWalk, PlaylistFilesByExtension) {
  for (const char* yes : {"a.m3u", "a.M3U8", "b.Pls", "x.y.m3u"}) {
    EXPECT_TRUE(is_playlist_file(yes)) << yes;
  }
  for (const char* no : {".m3u", "a.m3u.txt", "m3u", "a.mp3"}) {
    EXPECT_FALSE(is_playlist_file(no)) << no;
  }
}

}  // namespace
}  // namespace quill::core
