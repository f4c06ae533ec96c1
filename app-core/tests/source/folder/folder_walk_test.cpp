#include "source/folder/folder_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core_error/core_error.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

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
  fs::create_symlink(root / "a.mp3", root / "alias.mp3");
  fs::create_directory_symlink(root, root / "deep/back_to_root");  // a loop
  fs::create_symlink(tmp / "nowhere.mp3", root / "broken.mp3");

  const auto files = walk_library_folder(root);
  EXPECT_EQ(relative(files, root), (std::set<fs::path>{"a.mp3", ".hidden.mp3", "deep/er/b.mp3",
                                                       "linked/c.mp3", "alias.mp3"}));
  EXPECT_EQ(files.size(), 5u);
}

TEST(FolderWalk, LinkedRootAndFileRoot) {
  test::TempDir tmp;
  touch(tmp / "real/a.mp3");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(walk_library_folder(tmp / "link"), std::vector<fs::path>{tmp / "link" / "a.mp3"});
  EXPECT_EQ(walk_library_folder(tmp / "real/a.mp3"), std::vector<fs::path>{tmp / "real/a.mp3"});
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
  if (geteuid() != 0) {  // root reads everything
    fs::create_directory(tmp / "locked");
    fs::permissions(tmp / "locked", fs::perms::none);
    EXPECT_THROW(walk_library_folder(tmp / "locked"), CoreError);
    fs::permissions(tmp / "locked", fs::perms::owner_all);
  }
}

TEST(FolderWalk, UnreadableSubfolderIsSkipped) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  test::TempDir tmp;
  touch(tmp / "ok.mp3");
  touch(tmp / "locked/hidden.mp3");
  fs::permissions(tmp / "locked", fs::perms::none);
  const auto files = walk_library_folder(tmp.path());
  fs::permissions(tmp / "locked", fs::perms::owner_all);
  EXPECT_EQ(files, std::vector<fs::path>{tmp / "ok.mp3"});
}

TEST(FolderWalk, KindsByExtension) {
  struct Case {
    const char* name;
    std::optional<SongFileKind> kind;
  };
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
