/*
 * Tests how a lyrics file lying next to a song's audio file is found and read. The fixture stores
 * a song whose audio is in a temporary folder, and the tests place files, folders or links beside
 * it and load the sidecar by the song's hash. They check which name wins, how the text is decoded,
 * and which songs, sizes and link targets give nothing.
 */
#include "lyrics/sidecar_lrc.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "library_db/library_fixture.hpp"
#include "library_db/records/song_records.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

class SidecarLrcTest : public test::LibraryTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, because the song is inserted into the library further down.
    LibraryTest::SetUp();
    fs::create_directories(folder_);
    write("Track.mp3", "audio");
    song_ = test::make_song(1, (folder_ / "Track.mp3").string());
    insert_songs_batch(std::vector<Song>{song_});
  }

  void write(const std::string& name, std::string_view text) const {
    // Binary mode keeps carriage returns and single bytes as given, and opening the file again
    // replaces its former content.
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // The name of the file the song's sidecar comes from, or "none".
  std::string chosen() const {
    const auto sidecar = load_sidecar_lrc(song_.file_hash);
    return sidecar ? sidecar->file_name : "none";
  }
  void clear() const {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      // The audio file stays, as the stored song points to it. remove_all also copes with a folder
      // standing at a sidecar's name.
      if (entry.path().filename() != "Track.mp3") fs::remove_all(entry.path());
    }
  }

  fs::path folder_ = dir_ / "music";
  Song song_;
};

TEST_F(SidecarLrcTest, ChoosesTheSameFileWhateverTheListingOrder) {
  struct Case {
    std::vector<std::string> files;
    std::string chosen;
  };
  // An exact name comes first, then lrc before elrc, then the smaller name in byte order, where
  // capitals precede small letters: "TRACK.lrc" is before "track.LRC". The pairs that differ in
  // case alone need a file system that tells them apart.
  const std::vector<Case> cases = {
      {{"Track.lrc", "track.lrc"}, "Track.lrc"},
      {{"Track.LRC", "Track.elrc"}, "Track.elrc"},  // exact beats lrc over elrc
      {{"TRACK.lrc", "track.LRC"}, "TRACK.lrc"},    // both inexact: smaller name
      {{"track.ELRC", "track.Elrc"}, "track.ELRC"},
      {{"Track.Lrc"}, "Track.Lrc"},
      {{"Track.elrc", "track.lrc"}, "Track.elrc"},
      {{"Track.en.lrc", "Track .lrc", "Track.lrc.txt", "Track", ".lrc", "Trac.lrc"}, "none"},
  };
  for (const Case& c : cases) {
    clear();
    for (const std::string& name : c.files) write(name, "[00:01.00]la");
    EXPECT_EQ(chosen(), c.chosen) << c.files.front();
  }
  clear();
  fs::create_directory(folder_ / "Track.lrc");
  write("track.elrc", "[00:01.00]la");
  EXPECT_EQ(chosen(), "track.elrc");  // a folder is no match
}

TEST_F(SidecarLrcTest, ReadsTheTextDecodedWithLineFeeds) {
  write("Track.lrc", "[00:01.00]caf\xE9\r\n[00:02.00]b\rc\n");
  const auto sidecar = load_sidecar_lrc(song_.file_hash);
  ASSERT_TRUE(sidecar.has_value());
  // The byte E9 is not valid UTF-8 here and is read as é. CR LF becomes one line feed, and so does
  // a lone CR.
  EXPECT_EQ(sidecar->text, "[00:01.00]caf\xC3\xA9\n[00:02.00]b\nc\n");
  EXPECT_EQ(json::to_text(sidecar_lrc_to_value(*sidecar)),
            R"({"file_name":"Track.lrc","kind":"lrc","text":"[00:01.00]café\n[00:02.00]b\nc\n"})");

  write("Track.lrc", " \r\n\t\n");
  EXPECT_EQ(chosen(), "none");
  // The limit is 1 MiB inclusive: 1,048,576 bytes are read and one more is refused. The text needs
  // no stamp to be accepted.
  write("Track.lrc", std::string(1'048'576, 'a'));
  EXPECT_EQ(chosen(), "Track.lrc");
  write("Track.lrc", std::string(1'048'577, 'a'));
  EXPECT_EQ(chosen(), "none");
}

TEST_F(SidecarLrcTest, FollowsLinksOnlyWithinTheFolder) {
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "x.lrc") << "[00:01.00]secret";
  fs::create_symlink(dir_ / "elsewhere" / "x.lrc", folder_ / "Track.lrc");
  EXPECT_EQ(chosen(), "none");

  // This removes the link itself, not its target, and frees the name for the next link.
  fs::remove(folder_ / "Track.lrc");
  write("real.txt", "[00:01.00]here");
  fs::create_symlink(folder_ / "real.txt", folder_ / "Track.lrc");
  const auto sidecar = load_sidecar_lrc(song_.file_hash);
  ASSERT_TRUE(sidecar.has_value());
  // The link's name makes the match, so the target may have another extension.
  EXPECT_EQ(sidecar->text, "[00:01.00]here");
}

TEST_F(SidecarLrcTest, OnlyLocalSongsThatAreNotUltraStarSongs) {
  write("Track.lrc", "[00:01.00]la");
  Song remote = song_;
  remote.origin = SongOrigin::Plex{.item_id = "1", .part_key = "/p"};
  update_song(song_.file_hash, remote);
  EXPECT_EQ(chosen(), "none");
  // The copy is taken from the local song_, so this update also undoes the Plex origin and leaves
  // the UltraStar data as the sole reason for "none".
  Song usdx = song_;
  usdx.usdx = UsdxBundle{.txt_path = folder_ / "Track.txt", .audio = folder_ / "Track.mp3"};
  update_song(song_.file_hash, usdx);
  EXPECT_EQ(chosen(), "none");
  EXPECT_EQ(load_sidecar_lrc(std::string(32, 'f')), std::nullopt);
}

}  // namespace
}  // namespace quill::core
