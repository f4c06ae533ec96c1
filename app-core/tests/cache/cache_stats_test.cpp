/*
 * Checks the cache size figures, the mp4 listing and the two clearing functions on real folder
 * trees in temporary directories. The tests of whole-cache figures reach their tree through an
 * environment variable, because the functions they call take no path; it has to be set before the
 * first call. The fixture's base folder holds a config.json that points to a separate data folder,
 * and its files have chosen lengths from which the expected sums are built. Links to folders
 * outside the tree show that measuring and deleting stop at a link.
 */
#include "cache/cache_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// Parent folders are made on the way, so tests can name nested files directly. The temporary
// stream closes at the end of its statement, so the full length is written before anything
// measures it.
void write(const fs::path& file, std::size_t length) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(length, 'x');
}

// A set makes the comparison independent of the order in which the folder is listed.
std::set<std::string> names_of(const std::vector<fs::path>& paths) {
  std::set<std::string> names;
  for (const fs::path& p : paths) names.insert(p.filename().string());
  return names;
}

TEST(CacheStats, DirSizeCountsRegularFilesAndFollowsNoLinkBelowTheStart) {
  test::TempDir outside;
  write(outside / "big.bin", 1000);
  write(outside / "nested" / "more.bin", 500);

  test::TempDir dir;
  const fs::path root = dir / "root";
  write(root / "a.bin", 10);
  write(root / "sub" / "b.bin", 20);
  write(root / "sub" / "deeper" / "c.bin", 30);
  fs::create_directories(root / "empty");
  // Following this link would add 1500 bytes to the sum, and following the one to big.bin another
  // 1000. The dangling link checks that a missing target does not spoil the count.
  fs::create_symlink(outside.path(), root / "link-to-folder");
  fs::create_symlink(outside / "big.bin", root / "sub" / "link-to-file");
  fs::create_symlink(root / "missing", root / "dangling");
  fs::create_symlink(root, dir / "link-to-root");
  write(dir / "plain-file", 7);

  // 10 + 20 + 30, from three folder levels.
  EXPECT_EQ(dir_size(root), 60u);
  EXPECT_EQ(dir_size(dir / "link-to-root"), 60u);  // the start itself is followed
  EXPECT_EQ(dir_size(dir / "missing"), 0u);
  // A start that is a file counts as 0, not as its 7 bytes.
  EXPECT_EQ(dir_size(dir / "plain-file"), 0u);
  EXPECT_EQ(dir_size(root / "empty"), 0u);
}

TEST(CacheStats, ListMp4FilesMatchesTheExtensionExactly) {
  test::TempDir dir;
  // A leading dot alone starts no extension, so ".mp4" has none, while "..mp4" is the stem "."
  // with the extension ".mp4". Upper case and a further ending such as ".part" do not match.
  for (const char* name :
       {"a.mp4", "b.c.mp4", "..mp4", "clip.MP4", ".mp4", "x.mp4.part", "mp4", "clip.mp", "clip."}) {
    write(dir / name, 1);
  }
  fs::create_directories(dir / "folder.mp4");  // the kind of entry plays no part
  fs::create_directories(dir / "sub");
  write(dir / "sub" / "deep.mp4", 1);  // one level only
  fs::create_symlink(dir / "a.mp4", dir / "link.mp4");

  const std::vector<fs::path> listed = list_mp4_files(dir.path());
  EXPECT_EQ(names_of(listed),
            (std::set<std::string>{"a.mp4", "b.c.mp4", "..mp4", "folder.mp4", "link.mp4"}));
  // The entries must be full paths below the folder asked for, not bare names.
  EXPECT_TRUE(std::all_of(listed.begin(), listed.end(),
                          [&](const fs::path& p) { return p.parent_path() == dir.path(); }));
  EXPECT_TRUE(list_mp4_files(dir / "missing").empty());
}

// A base directory whose config.json moves the data directory, so that each part of
// other_bytes is looked for in the right one of the two.
class CacheStatsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    write(base / "quillborant.log", 100);
    // The path goes into the JSON text unescaped, so it must hold no quote or backslash.
    const std::string config = "{\"data_path\":\"" + data.string() + "\"}";
    std::ofstream(base / "config.json", std::ios::binary) << config;
    // The config file is itself part of other_bytes, and its length varies with the temporary
    // path.
    config_length = config.size();
    write(data / "profiles.json", 200);
    write(data / "sounds" / "beep.wav", 300);
    write(data / "songs.db", 5000);                // counted nowhere
    write(data / "backgrounds" / "bg.png", 5000);  // counted nowhere
    write(data / "vendor" / "venv" / "python", 400);
    write(data / "cache" / "h_vocals.mp3", 1);
    write(data / "cache" / "playable_videos" / "h.mp4", 2);
    write(data / "models" / "whisper" / "model.bin", 4000);

    const fs::path videos = data / "videos";
    // A.mp4 is written second but sorts first, as upper case letters come before lower case ones
    // in byte order. Keeping the first file written would therefore be noticed.
    write(videos / "nature" / "b.mp4", 20);
    write(videos / "nature" / "A.mp4", 10);
    write(videos / "nature" / "c.mp4", 40);
    write(videos / "nature" / "clip.MP4", 1);  // not a video here, never the first one
    write(videos / "space" / "only.mp4", 80);
    write(videos / "space" / "notes.txt", 3);
    write(videos / "space" / "z.mp4.part", 5);
    write(videos / "loose.mp4", 160);  // directly in the videos folder: never clearable
    write(videos / "empty-category" / "readme", 6);
    write(outside / "a.mp4", 1000);
    write(outside / "b.mp4", 1000);
    // The linked folder looks like a category with two videos; if it were followed, 1000 bytes
    // would become clearable and 2000 would join the total.
    fs::create_symlink(outside.path(), videos / "linked-category");
  }

  test::TempDir root;
  test::TempDir outside;
  // Members are initialised in the order of declaration, so root has to stay above the paths made
  // from it, and base above env.
  fs::path base = root / "base";
  fs::path data = root / "data";
  // The variable names the base folder, not the data folder; only config.json leads from one to
  // the other. It is set before SetUp and the test body run.
  test::ScopedEnv env{"QUILLBORANT_DATA_PATH", base.string()};
  std::uint64_t config_length = 0;
};

TEST_F(CacheStatsTree, MeasuresEachFolderAndTheClearableVideos) {
  const CacheStats stats = compute_cache_stats();
  // 1 for the vocals plus 2 for the playable video in the subfolder.
  EXPECT_EQ(stats.songs_bytes, 3u);
  EXPECT_EQ(stats.videos_bytes, 20u + 10 + 40 + 1 + 80 + 3 + 5 + 160 + 6);
  EXPECT_EQ(stats.models_bytes, 4000u);
  // From the data folder come vendor (400), sounds (300) and profiles.json (200); from the base
  // folder the log (100) and the config.
  EXPECT_EQ(stats.other_bytes, 400u + 300 + 100 + config_length + 200);
  EXPECT_EQ(stats.clearable_videos_bytes, 20u + 40);  // b.mp4 and c.mp4; A.mp4 sorts first
}

TEST_F(CacheStatsTree, ClearVideosKeepsTheFirstVideoOfEachCategory) {
  const CacheStats before = compute_cache_stats();
  clear_videos();
  const CacheStats after = compute_cache_stats();
  EXPECT_EQ(after.clearable_videos_bytes, 0u);
  // The total must fall by exactly the amount announced before: 325 - 60 = 265.
  EXPECT_EQ(after.videos_bytes, before.videos_bytes - before.clearable_videos_bytes);

  const fs::path videos = data / "videos";
  EXPECT_EQ(names_of(list_mp4_files(videos / "nature")), (std::set<std::string>{"A.mp4"}));
  EXPECT_TRUE(fs::exists(videos / "nature" / "clip.MP4"));
  EXPECT_TRUE(fs::exists(videos / "space" / "only.mp4"));
  EXPECT_TRUE(fs::exists(videos / "space" / "notes.txt"));
  EXPECT_TRUE(fs::exists(videos / "space" / "z.mp4.part"));
  EXPECT_TRUE(fs::exists(videos / "loose.mp4"));
  EXPECT_TRUE(fs::exists(videos / "empty-category" / "readme"));
  // Nothing is deleted through the link to a folder outside the cache.
  EXPECT_TRUE(fs::exists(outside / "a.mp4"));
  EXPECT_TRUE(fs::exists(outside / "b.mp4"));
}

TEST_F(CacheStatsTree, ClearModelsRemovesTheModelsFolderOnly) {
  // Deleting the models folder must remove this link itself and leave its target's files.
  fs::create_symlink(outside.path(), data / "models" / "link-outside");
  clear_models();
  EXPECT_FALSE(fs::exists(data / "models"));
  EXPECT_TRUE(fs::exists(outside / "a.mp4"));
  EXPECT_TRUE(fs::exists(data / "vendor" / "venv" / "python"));
  EXPECT_EQ(compute_cache_stats().models_bytes, 0u);
  clear_models();  // already gone: nothing to do
  EXPECT_FALSE(fs::exists(data / "models"));
}

TEST(CacheStats, NothingThereGivesZerosAndClearingDoesNothing) {
  test::TempDir root;
  // The base folder is named but not created, and the calls below must not create it either.
  test::ScopedEnv env("QUILLBORANT_DATA_PATH", (root / "base").string());
  EXPECT_EQ(compute_cache_stats(), CacheStats{});
  clear_videos();
  clear_models();
  EXPECT_FALSE(fs::exists(root / "base"));
}

TEST(CacheStats, ValueListsTheFiveCountsByKey) {
  // The last count is the largest unsigned 64-bit number; it must be written digit for digit,
  // without rounding or a sign. The keys come out in alphabetical order, not in the order of the
  // fields.
  const CacheStats stats{.songs_bytes = 1,
                         .videos_bytes = 2,
                         .models_bytes = 3,
                         .other_bytes = 4,
                         .clearable_videos_bytes = 18446744073709551615u};
  EXPECT_EQ(json::to_text(cache_stats_to_value(stats)),
            "{\"clearable_videos_bytes\":18446744073709551615,\"models_bytes\":3,"
            "\"other_bytes\":4,\"songs_bytes\":1,\"videos_bytes\":2}");
}

}  // namespace
}  // namespace quill::core
