/*
 * Checks the import of an UltraStar-style song text, from recognising the file to the finished
 * Song, its cached transcript and its cover picture. Each test builds song folders in a temporary
 * directory of its own and imports them into a cache folder beside them, then compares the
 * returned fields and the files left in the cache. The MP3s are made by the real ffmpeg once per
 * program and copied into each folder, so a test may overwrite its copy without disturbing the
 * others.
 */
#include "usdx/usdx_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "media/file_hash.hpp"
#include "platform/process.hpp"
#include "song/song.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// The shared options go in front of the caller's: -y lets ffmpeg overwrite without asking and
// -nostdin keeps it from waiting for input. A failed run throws with ffmpeg's own error text, so a
// broken fixture isn't mistaken for a failed import.
void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
  const ProcessResult result = run_process(
      {.program = "/usr/bin/ffmpeg", .args = std::move(args), .timeout = std::chrono::seconds(60)});
  if (!result.succeeded()) throw std::runtime_error("ffmpeg failed: " + result.stderr_data);
}

// Replaces whatever the file held before, which the tests use to swap a copied MP3 for other
// bytes. The stream is a temporary, so it is flushed and closed at the end of the statement,
// before an import reads the file.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, so comparing it with expected text fails
// instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One MP3 of 0.5 s with an embedded cover picture and one without, made once per program.
struct AudioFixtures {
  // Must stay the first member: the two paths below are initialised from it in declaration order,
  // and the constructor body then writes files at them.
  test::TempDir dir;
  fs::path plain = dir / "plain.mp3";
  fs::path with_picture = dir / "picture.mp3";

  AudioFixtures() {
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", plain.string()});
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", (dir / "red.png")});
    // Both inputs are mapped into one file: the sound is copied without encoding it again, and the
    // red square becomes the attached picture. The two fixtures therefore differ in the picture,
    // not in the audio stream.
    ffmpeg({"-i", plain.string(), "-i", (dir / "red.png").string(), "-map", "0", "-map", "1",
            "-c:a", "copy", "-c:v", "png", "-id3v2_version", "3", "-disposition:v", "attached_pic",
            with_picture.string()});
  }
};

// Built on the first call and kept until the program ends, so ffmpeg runs only when a test needs
// the MP3s. The reference stays valid for the whole run.
const AudioFixtures& audio() {
  static const AudioFixtures fixtures;
  return fixtures;
}

// GoogleTest makes a new fixture object per test, so each test starts with an empty cache and can
// reuse folder names from other tests. dir_ has to be declared before cache_, whose path is
// derived from it.
class UsdxImport : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(cache_); }

  // A song folder with a text and the plain MP3 as "song.mp3".
  fs::path song_folder(const std::string& name, const std::string& extra_header,
                       const fs::path& mp3 = audio().plain) {
    // A name can be used once per test, because copy_file throws when song.mp3 is already there.
    // extra_header must be empty or end in a line break, since the note line is appended straight
    // after it. The folder must hold the MP3 before the import, which looks for the audio next to
    // the text.
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    fs::copy_file(mp3, folder / "song.mp3");
    write(folder / "song.txt",
          "#TITLE:T\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n" + extra_header + ": 0 4 60 la\n");
    return folder / "song.txt";
  }

  // Gives the message of the error the import throws, for tests that compare the exact wording.
  std::string import_error(const fs::path& txt) {
    return test::error_of([&] { import_usdx_song(txt, cache_); });
  }

  test::TempDir dir_;
  fs::path cache_ = dir_ / "cache";
};

// Only the first 2048 bytes count, and both a title and an audio tag must be found in them, in
// either letter case and after a UTF-8 mark. In edge.txt the 2040 blanks and the 7 bytes of the
// "#MP3:y" line put the "#" of "#TITLE" at offset 2047, so the tag is cut after one character. A
// missing file or a folder gives false, not an error.
TEST_F(UsdxImport, DetectsTextsByTheirFirstBytes) {
  write(dir_ / "lower.txt", "#title:x\n#mp3:y.mp3\n");
  write(dir_ / "audio.txt", "\xEF\xBB\xBF#AUDIO:y.ogg\r\n#TITLE:x\r\n");
  write(dir_ / "late.txt", std::string(2048, ' ') + "#TITLE:x\n#MP3:y\n");
  write(dir_ / "edge.txt", std::string(2040, ' ') + "#MP3:y\n#TITLE:x\n");
  write(dir_ / "no_audio.txt", "#TITLE:x\n#ARTIST:y\n");
  write(dir_ / "notes.txt", "shopping list");
  EXPECT_TRUE(is_usdx_text(dir_ / "lower.txt"));
  EXPECT_TRUE(is_usdx_text(dir_ / "audio.txt"));
  EXPECT_FALSE(is_usdx_text(dir_ / "late.txt"));
  EXPECT_FALSE(is_usdx_text(dir_ / "edge.txt"));  // "#TITLE" lies past byte 2048
  EXPECT_FALSE(is_usdx_text(dir_ / "no_audio.txt"));
  EXPECT_FALSE(is_usdx_text(dir_ / "notes.txt"));
  EXPECT_FALSE(is_usdx_text(dir_ / "missing.txt"));
  EXPECT_FALSE(is_usdx_text(dir_.path()));
}

TEST_F(UsdxImport, ImportsTheSongWithItsMedia) {
  // Names one optional file that exists, v.mp3, and one that doesn't, gone.mp3. The missing one
  // must end up absent in the bundle without failing the import.
  const fs::path txt =
      song_folder("full",
                  "#LANGUAGE:de, en\n#EDITION:Party\n#VOCALS:v.mp3\n#INSTRUMENTAL:gone.mp3\n"
                  "#VIDEO:clip.mp4\n");
  write(txt.parent_path() / "v.mp3", "v");
  write(txt.parent_path() / "clip.mp4", "c");

  const Song song = import_usdx_song(txt, cache_);
  EXPECT_EQ(song.path, txt);
  EXPECT_EQ(song.file_hash, compute_file_hash(txt));
  EXPECT_EQ(song.title, "T");
  EXPECT_EQ(song.artist, "A");
  EXPECT_EQ(song.album, "Party");
  // The tolerance allows for the padding an MP3 encoder adds to the 0.5 s of sound.
  EXPECT_NEAR(song.duration_secs, 0.5, 0.1);
  EXPECT_EQ(song.album_art_path, std::nullopt);
  EXPECT_TRUE(song.is_analyzed);
  EXPECT_EQ(song.language, "de");
  EXPECT_EQ(song.transcript_source, TranscriptSource::Usdx);
  // A video beside the song doesn't make it a video song; the clip is only recorded in the bundle.
  EXPECT_FALSE(song.is_video);
  EXPECT_EQ(song.usdx, (UsdxBundle{.txt_path = txt,
                                   .audio = txt.parent_path() / "song.mp3",
                                   .vocals = txt.parent_path() / "v.mp3",
                                   .instrumental = std::nullopt,
                                   .video = txt.parent_path() / "clip.mp4"}));
  // The transcript is stored under the hash of the text. The note covers beats 0 to 4, and at
  // #BPM:300 a beat lasts 60 / (300 * 4) = 0.05 s, so the word ends at 0.2.
  EXPECT_EQ(read(cache_ / (song.file_hash + "_transcript.json")),
            "{\n  \"language\": \"de\",\n  \"segments\": [\n    {\n      \"end\": 0.2,\n"
            "      \"start\": 0.0,\n      \"text\": \"la\",\n      \"words\": [\n        {\n"
            "          \"end\": 0.2,\n          \"pitch\": 60,\n          \"start\": 0.0,\n"
            "          \"word\": \"la\"\n        }\n      ]\n    }\n  ],\n"
            "  \"source\": \"usdx\"\n}");

  // Without an edition the album is "USDX", and without a language tag the field stays empty.
  // Absent media are written as explicit nulls in the song's JSON, not left out.
  const Song plain = import_usdx_song(song_folder("plain", ""), cache_);
  EXPECT_EQ(plain.album, "USDX");
  EXPECT_EQ(plain.language, std::nullopt);
  EXPECT_NE(write_song_json(plain).find(R"("vocals":null,"instrumental":null,"video":null)"),
            std::string::npos);
}

TEST_F(UsdxImport, TakesTheCoverFileBeforeTheEmbeddedPicture) {
  // The cover named in the text doesn't exist, so the picture inside the MP3 is used and saved
  // into the cache folder.
  const Song embedded = import_usdx_song(
      song_folder("embedded", "#COVER:missing.jpg\n", audio().with_picture), cache_);
  ASSERT_TRUE(embedded.album_art_path.has_value());
  EXPECT_EQ(embedded.album_art_path->parent_path(), cache_);

  // This song has both a cover file and an embedded picture, which shows that the file wins. The
  // second song holds the same cover bytes under another file name, and both must lead to the same
  // cached path.
  const fs::path named = song_folder("named", "#COVER:cover.jpg\n", audio().with_picture);
  write(named.parent_path() / "cover.jpg", "JPEG BYTES");
  const fs::path again = song_folder("again", "#COVER:c.jpg\n");
  write(again.parent_path() / "c.jpg", "JPEG BYTES");
  const Song first = import_usdx_song(named, cache_);
  const Song second = import_usdx_song(again, cache_);
  ASSERT_TRUE(first.album_art_path.has_value());
  EXPECT_EQ(read(*first.album_art_path), "JPEG BYTES");
  EXPECT_EQ(second.album_art_path, first.album_art_path);  // one file for equal pictures

  // An empty cover file gives no cover at all, even with a picture in the audio.
  const fs::path empty = song_folder("empty", "#COVER:cover.jpg\n", audio().with_picture);
  // The file exists, so the import doesn't fall back to the embedded picture as it does for a
  // missing cover.
  write(empty.parent_path() / "cover.jpg", "");
  EXPECT_EQ(import_usdx_song(empty, cache_).album_art_path, std::nullopt);
}

// Overwriting song.mp3 with text leaves no duration to read from the audio. #END counts in
// milliseconds, so 215000 gives 215.0 s; with neither source the duration is 0.0 and the import
// still succeeds.
TEST_F(UsdxImport, DurationFallsBackToTheEndTag) {
  const fs::path with_end = song_folder("end", "#END:215000\n");
  write(with_end.parent_path() / "song.mp3", "not audio");
  EXPECT_EQ(import_usdx_song(with_end, cache_).duration_secs, 215.0);
  const fs::path without = song_folder("noend", "");
  write(without.parent_path() / "song.mp3", "not audio");
  EXPECT_EQ(import_usdx_song(without, cache_).duration_secs, 0.0);
}

TEST_F(UsdxImport, HashIsTheText) {
  const fs::path a = song_folder("a", "");
  // Shares its folder and MP3 with the first text but has other content, so it must get another
  // hash. The copy below has equal bytes in another folder and must get the same one, so the path
  // plays no part.
  const fs::path b = dir_ / "a" / "other.txt";
  write(b, "#TITLE:Other\n#ARTIST:A\n#MP3:song.mp3\n#BPM:300\n");
  const fs::path copy = dir_ / "copy" / "song.txt";
  write(copy, read(a));
  write(copy.parent_path() / "song.mp3", read(audio().plain));
  const std::string hash = import_usdx_song(a, cache_).file_hash;
  EXPECT_NE(import_usdx_song(b, cache_).file_hash, hash);
  EXPECT_EQ(import_usdx_song(copy, cache_).file_hash, hash);
}

TEST_F(UsdxImport, RefusesMissingAudioAndNamesOutsideTheFolder) {
  // Real files outside the song folder, so that the refusals below come from where the file lies
  // and not from its absence.
  const fs::path outside = dir_ / "outside.mp3";
  fs::copy_file(audio().plain, outside);
  write(dir_ / "outside.jpg", "SECRET");

  const fs::path missing = dir_ / "m" / "song.txt";
  write(missing, "#TITLE:T\n#ARTIST:A\n#AUDIO:gone.ogg\n#BPM:1\n");
  EXPECT_EQ(import_error(missing),
            "USDX audio file not found: " + (dir_ / "m" / "gone.ogg").string());
  // A refused song must leave no transcript behind in the cache.
  EXPECT_FALSE(fs::exists(cache_ / (compute_file_hash(missing) + "_transcript.json")));

  // Four ways out of the folder: a parent step, an absolute path, a detour through a subfolder,
  // and a link whose own name is harmless but whose target lies outside.
  const std::vector<std::string> escapes = {"../outside.mp3", outside.string(), "sub/../../x.mp3",
                                            "link.mp3"};
  for (const std::string& name : escapes) {
    const fs::path txt = dir_ / "e" / "song.txt";
    write(txt, "#TITLE:T\n#ARTIST:A\n#MP3:" + name + "\n#BPM:1\n");
    // The rounds share one folder, and create_symlink fails when the link exists, so the one from
    // the round before is removed first. In the first round there is nothing to remove, which is
    // no error.
    fs::remove(dir_ / "e" / "link.mp3");
    fs::create_symlink(outside, dir_ / "e" / "link.mp3");
    EXPECT_EQ(import_error(txt), "USDX media name leaves the song folder: " + name);
    // Listing the media paths doesn't throw where the import does: it leaves out names that step
    // outside, but still lists the link under its own path in the folder.
    EXPECT_EQ(read_usdx_media_paths(txt), name == "link.mp3"
                                              ? std::vector<fs::path>{dir_ / "e" / "link.mp3"}
                                              : std::vector<fs::path>{});
  }

  // Optional media outside the folder is dropped like a missing file.
  const fs::path txt =
      song_folder("o", "#COVER:../outside.jpg\n#VIDEO:" + outside.string() +
                           "\n#VOCALS:../outside.mp3\n#INSTRUMENTAL:inside/i.mp3\n");
  write(txt.parent_path() / "inside" / "i.mp3", "i");
  // The song uses the MP3 without a picture, so dropping the cover leaves no art at all. The
  // instrumental in a subfolder is kept, as it is still inside the song folder.
  const Song song = import_usdx_song(txt, cache_);
  EXPECT_EQ(song.album_art_path, std::nullopt);
  EXPECT_EQ(song.usdx->video, std::nullopt);
  EXPECT_EQ(song.usdx->vocals, std::nullopt);
  EXPECT_EQ(song.usdx->instrumental, txt.parent_path() / "inside" / "i.mp3");
  // The audio comes first, and the dropped cover, video and vocals don't appear.
  EXPECT_EQ(
      read_usdx_media_paths(txt),
      (std::vector<fs::path>{txt.parent_path() / "song.mp3", txt.parent_path() / "inside/i.mp3"}));
}

}  // namespace
}  // namespace quill::core
