#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json/text_decoder.hpp"
#include "library_db/records/song_records.hpp"
#include "source/folder/folder_fixture.hpp"
#include "source/folder/folder_source.hpp"

// The folder scan with the real UltraStar readers: songs as users bring them, read back from
// the library database and the songs cache.
namespace quill::core {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class UsdxScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // windows-1252, words marked by leading blanks, a cover file and a name with an accent.
    test::write_text(
        lib_ / "latin/song.txt",
        "#TITLE:Caf\xE9\r\n#ARTIST:S\xF6ren\r\n#MP3:caf\xE9.mp3\r\n#COVER:cover.jpg\r\n"
        "#BPM:300\r\n#LANGUAGE:French\r\n: 0 2 60 \xE9\r\n: 2 2 60 t\xE9\r\n"
        ": 4 2 60  d\xE9j\xE0\r\nE\r\n");
    test::make_audio(lib_ / "latin/café.mp3", "Tagged title");
    test::write_text(lib_ / "latin/cover.jpg", "JPEG");
    // UTF-8 with its mark, words marked by trailing blanks.
    test::write_text(lib_ / "bom/song.txt",
                     "\xEF\xBB\xBF#TITLE:\xC3\x9C"
                     "ber\n#ARTIST:Band\n#AUDIO:a.ogg\n#BPM:300\n"
                     "#EDITION:Live\n: 0 2 1 Hel\n: 2 2 1 lo \n: 4 2 1 world\n- 8\n: 9 1 1 bye\n");
    test::make_audio(lib_ / "bom/a.ogg", "Bom");
    // A relative-mode duet.
    test::write_text(lib_ / "duet/song.txt",
                     "#TITLE:Duet\n#ARTIST:Two\n#MP3:d.mp3\n#BPM:300\n#RELATIVE:yes\nP1\n"
                     ": 0 2 1 one\n- 4 4\n: 0 2 1 two\nP2\n: 10 2 1 three\nE\n");
    test::make_audio(lib_ / "duet/d.mp3", "Duet");
    // Missing audio: no song, and its video is not a song either.
    test::write_text(lib_ / "missing/song.txt",
                     "#TITLE:M\n#ARTIST:M\n#MP3:gone.mp3\n#VIDEO:clip.webm\n#BPM:300\n");
    test::make_video(lib_ / "missing/clip.webm");
    // Names that try to leave their folder.
    test::write_text(lib_ / "escape/song.txt",
                     "#TITLE:E\n#ARTIST:E\n#MP3:../plain.mp3\n#BPM:300\n");
    test::write_text(lib_ / "escape2/song.txt",
                     "#TITLE:E2\n#ARTIST:E\n#MP3:e.mp3\n#COVER:../latin/cover.jpg\n#VIDEO:" +
                         (root() / "outside.webm").string() + "\n#BPM:300\n");
    test::make_audio(lib_ / "escape2/e.mp3", "E2");
    test::make_video(root() / "outside.webm");
    // An ordinary text file and a song beside the UltraStar folders.
    test::write_text(lib_ / "readme.txt", "#TITLE only, no audio tag");
    test::make_audio(lib_ / "plain.mp3", "Plain");
  }

  const fs::path& root() const { return library_.root(); }
  std::string at(const std::string& relative) const { return (lib_ / relative).string(); }
  Song song_at(const std::string& relative) const {
    return *get_song_by_hash(library_.hash_of(lib_ / relative));
  }
  // The segment texts of the song's transcript in the songs cache.
  Lines transcript_lines(const Song& song) const {
    std::ifstream in(library_.cache() / (song.file_hash + "_transcript.json"));
    const json::Value transcript = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    Lines lines;
    for (const json::Value& segment : transcript.find("segments")->as_array()) {
      lines.push_back(segment.find("text")->as_string());
    }
    return lines;
  }

  test::FolderLibrary library_;
  fs::path lib_ = library_.root() / "lib";
  FolderSource source_{lib_};
};

TEST_F(UsdxScan, StoresUltraStarSongsAndNotTheirMedia) {
  testing::internal::CaptureStderr();
  library_.sync(source_);
  const std::string log = testing::internal::GetCapturedStderr();

  // The audio of every parsed text stays out, also where the import failed; the escaping
  // text's reference to another song's audio claims nothing.
  EXPECT_EQ(library_.paths(),
            (Lines{at("bom/song.txt"), at("duet/song.txt"), at("escape2/song.txt"),
                   at("latin/song.txt"), at("plain.mp3")}));
  EXPECT_NE(log.find("Failed to process " + at("missing/song.txt") +
                     ": USDX audio file not found: " + at("missing/gone.mp3")),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Failed to process " + at("escape/song.txt") +
                     ": USDX media name leaves the song folder: ../plain.mp3"),
            std::string::npos)
      << log;

  const Song latin = song_at("latin/song.txt");
  EXPECT_EQ(latin.title, "Café");
  EXPECT_EQ(latin.artist, "Sören");
  EXPECT_EQ(latin.album, "USDX");
  EXPECT_EQ(latin.language, "French");
  EXPECT_NEAR(latin.duration_secs, 0.3, 0.1);
  EXPECT_TRUE(latin.is_analyzed);
  EXPECT_EQ(latin.transcript_source, TranscriptSource::Usdx);
  ASSERT_TRUE(latin.usdx.has_value());
  EXPECT_EQ(latin.usdx->audio, lib_ / "latin/café.mp3");
  ASSERT_TRUE(latin.album_art_path.has_value());
  EXPECT_EQ(latin.album_art_path->parent_path(), library_.cache());
  EXPECT_EQ(transcript_lines(latin), Lines{"été déjà"});

  const Song bom = song_at("bom/song.txt");
  EXPECT_EQ(bom.title, "Über");
  EXPECT_EQ(bom.album, "Live");
  EXPECT_EQ(transcript_lines(bom), (Lines{"Hello world", "bye"}));

  EXPECT_EQ(transcript_lines(song_at("duet/song.txt")), (Lines{"one", "two", "three"}));

  const Song escape2 = song_at("escape2/song.txt");
  EXPECT_EQ(escape2.album_art_path, std::nullopt);
  EXPECT_EQ(escape2.usdx->video, std::nullopt);
}

TEST_F(UsdxScan, RelativeBeatsCountFromEachBreak) {
  library_.sync(source_);
  std::ifstream in(library_.cache() / (song_at("duet/song.txt").file_hash + "_transcript.json"));
  const json::Value transcript = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  std::vector<double> starts;
  for (const json::Value& segment : transcript.find("segments")->as_array()) {
    starts.push_back(segment.find("start")->as_number());
  }
  // 300 BPM: 20 beats a second. "- 4 4" moves the second line to beat 4; the singer change
  // starts a line without moving the beats.
  EXPECT_EQ(starts, (std::vector<double>{0.0, 0.2, 0.7}));
}

}  // namespace
}  // namespace quill::core
