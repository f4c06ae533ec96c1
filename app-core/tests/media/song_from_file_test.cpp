/*
 * Checks how a Song is built from a media file: title, artist, album, duration and cover come from
 * probing the file, while the analysed state comes from cache files named after the file's hash.
 * The media files are made once with ffmpeg and shared by the whole suite, so a test must leave
 * them unchanged. The cache folder belongs to a single test, so nothing cached leaks into the next
 * one. A failed probe still yields a song with fallback values, whereas a missing or empty file
 * throws.
 */
#include "media/song_from_file.hpp"

#include <gtest/gtest.h>

#include "core_error/core_error.hpp"
#include "media/file_hash.hpp"
#include "media/media_fixtures.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

class SongFromFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = std::make_unique<test::TempDir>();
    const fs::path& d = media_->path();
    test::make_png(d, "red", 16);
    // Input 0 is a generated tone and input 1 the picture. The attached_pic disposition marks the
    // picture as cover art instead of a video track.
    test::ffmpeg({"-f",
                  "lavfi",
                  "-i",
                  "sine=duration=1.5",
                  "-i",
                  d / "red.png",
                  "-map",
                  "0",
                  "-map",
                  "1",
                  "-c:v",
                  "copy",
                  "-disposition:v",
                  "attached_pic",
                  "-metadata",
                  "title=Song",
                  "-metadata",
                  "artist=Singer",
                  "-metadata",
                  "album=Record",
                  d / "with cover.flac"});
    // Has no artist, album or picture, so tests can tell absent tags from present ones.
    test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=1.5", "-metadata", "title=New Title",
                  d / "plain.flac"});
    // Not empty, so it can be hashed, but nothing in it decodes as audio and the probe fails.
    test::write_file(d / "noise.mp3", std::string(4096, '\x5a'));
    // The byte 0xff cannot occur in UTF-8, so this file name has no valid text form.
    test::write_file(d / "\xff.mp3", std::string(4096, '\x5a'));
    test::write_file(d / "clip.mkv", "no video in here");
  }
  static void TearDownTestSuite() { media_.reset(); }

  // Usable only between suite set-up and tear-down, as it dereferences media_.
  static fs::path media(const char* name) { return media_->path() / name; }

  void write_cache_file(const std::string& hash, const char* ending, std::string_view text = "") {
    test::write_file(cache_ / (hash + ending), text);
  }

  test::TempDir cache_;
  static inline std::unique_ptr<test::TempDir> media_;
};

TEST_F(SongFromFileTest, UnanalysedSongFromItsTags) {
  const Song song = song_from_file(media("with cover.flac"), cache_.path(), false);
  EXPECT_EQ(song.path, media("with cover.flac"));
  EXPECT_EQ(song.file_hash, compute_file_hash(media("with cover.flac")));
  EXPECT_EQ(song.title, "Song");
  EXPECT_EQ(song.artist, "Singer");
  EXPECT_EQ(song.album, "Record");
  EXPECT_DOUBLE_EQ(song.duration_secs, 1.5);
  ASSERT_TRUE(song.album_art_path.has_value());
  // The cover is written directly into the cache folder, not into a subfolder.
  EXPECT_EQ(song.album_art_path->parent_path(), cache_.path());
  EXPECT_FALSE(song.is_analyzed);
  EXPECT_EQ(song.language, std::nullopt);
  EXPECT_EQ(song.transcript_source, std::nullopt);
  EXPECT_EQ(song.key, std::nullopt);
  EXPECT_EQ(song.override_key, std::nullopt);
  EXPECT_EQ(song.tempo, 1.0);
  EXPECT_EQ(song.key_offset, 0);
  EXPECT_FALSE(song.is_video);
  EXPECT_EQ(song.usdx, std::nullopt);
  EXPECT_EQ(song.origin.kind(), SongOriginKind::LocalFile);
  EXPECT_FALSE(song.no_stems);
}

// A song counts as analysed when it has a transcript and either its stems or a no_stems mark in
// that transcript.
TEST_F(SongFromFileTest, AnalysedStateFromTheSongsCache) {
  const std::string hash = compute_file_hash(media("plain.flac"));
  struct Case {
    const char* name;
    bool stems;
    // nullopt writes no transcript file at all.
    std::optional<std::string> transcript;
    bool analysed;
    std::optional<TranscriptSource> source;
    std::optional<std::string> language;
    std::optional<std::string> key;
    double tempo;
    bool no_stems;
  };
  // A repeated "key" spoils the whole header, so even its valid "lyrics" source is dropped and
  // Generated takes its place. 1e999 is beyond the range of a double and ends as tempo 1.0.
  // Without stems, a readable header is ignored: language and the 0.8 tempo do not reach the song.
  const Case cases[] = {
      {"complete", true,
       R"({"source":"lyrics","language":"en","key":"Am","tempo":0.9,"segments":[]})", true,
       TranscriptSource::Lyrics, "en", "Am", 0.9, false},
      {"no stems needed", false, R"({"source":"lrc","no_stems":true,"segments":[]})", true,
       TranscriptSource::Lrc, std::nullopt, std::nullopt, 1.0, true},
      {"header unreadable", true, R"({"source":"lyrics","key":"C","key":"D"})", true,
       TranscriptSource::Generated, std::nullopt, std::nullopt, 1.0, false},
      {"tempo out of range", true, R"({"tempo":1e999})", true, TranscriptSource::Generated,
       std::nullopt, std::nullopt, 1.0, false},
      {"header but no stems", false, R"({"source":"lyrics","language":"en","tempo":0.8})", false,
       std::nullopt, std::nullopt, std::nullopt, 1.0, false},
      {"stems but no transcript", true, std::nullopt, false, std::nullopt, std::nullopt,
       std::nullopt, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, or the stems of the first would make later ones look analysed.
    test::TempDir cache;
    if (c.stems) {
      // Empty stems will do: their presence counts here, not their content.
      test::write_file(cache / (hash + "_vocals.mp3"), "");
      test::write_file(cache / (hash + "_instrumental.mp3"), "");
    }
    if (c.transcript) test::write_file(cache / (hash + "_transcript.json"), *c.transcript);
    const Song song = song_from_file(media("plain.flac"), cache.path(), false);
    EXPECT_EQ(song.is_analyzed, c.analysed);
    EXPECT_EQ(song.transcript_source, c.source);
    EXPECT_EQ(song.language, c.language);
    EXPECT_EQ(song.key, c.key);
    EXPECT_EQ(song.tempo, c.tempo);
    EXPECT_EQ(song.no_stems, c.no_stems);
    // The probe runs whatever the analysed state.
    EXPECT_EQ(song.title, "New Title");
  }
}

TEST_F(SongFromFileTest, FailedProbeGivesFallbackValues) {
  test::DataDirWithFfmpeg data(/*with_ffmpeg=*/false);
  struct Case {
    const char* file;
    bool is_video;
    const char* title;
  };
  // The title falls back to the file stem, and to "Unknown" when the stem is not valid text.
  const Case cases[] = {
      {"noise.mp3", false, "noise"},
      {"\xff.mp3", false, "Unknown"},  // a file stem that is not UTF-8
      // ffmpeg is missing from the vendor directory.
      {"clip.mkv", true, "clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string failure;
    // The fourth argument receives the probe's error, which is reported there and not thrown.
    const Song song = song_from_file(media(c.file), cache_.path(), c.is_video, &failure);
    EXPECT_TRUE(failure.starts_with("failed reading ")) << failure;
    EXPECT_EQ(song.file_hash, compute_file_hash(media(c.file)));
    EXPECT_EQ(song.title, c.title);
    EXPECT_EQ(song.artist, "Unknown Artist");
    EXPECT_EQ(song.album, "Unknown Album");
    EXPECT_EQ(song.duration_secs, 0.0);
    EXPECT_EQ(song.album_art_path, std::nullopt);
    EXPECT_EQ(song.is_video, c.is_video);
  }
}

// Unlike a failed probe, these cases leave no song to return. FAIL() leaves the test at once, so
// the second half runs only if the first one threw.
TEST_F(SongFromFileTest, UnreadableOrEmptyFileFails) {
  try {
    song_from_file(media("missing.mp3"), cache_.path(), false);
    FAIL() << "expected an error";
  } catch (const CoreError& error) {
    EXPECT_EQ(error.kind(), CoreError::Kind::Io);
    EXPECT_STREQ(error.what(), "No such file or directory (os error 2)");
  }
  // An empty file is no song, whatever its name says.
  test::write_file(cache_ / "empty.mp3", "");
  try {
    song_from_file(cache_ / "empty.mp3", cache_.path(), false);
    FAIL() << "expected an error";
  } catch (const CoreError& error) {
    EXPECT_STREQ(error.what(), "the file is empty");
  }
}

// Tags the new file lacks are overwritten with fallbacks, so "Singer" does not linger, while the
// key, which the probe does not supply, survives.
TEST_F(SongFromFileTest, ProbeClosureRefreshesTheProbedFields) {
  Song song = song_from_file(media("with cover.flac"), cache_.path(), false);
  song.path = media("plain.flac");  // the file changed: no picture, another title
  song.key = "C";
  probe_media_closure(song, cache_.path());
  EXPECT_EQ(song.title, "New Title");
  EXPECT_EQ(song.artist, "Unknown Artist");
  EXPECT_EQ(song.album, "Unknown Album");
  EXPECT_DOUBLE_EQ(song.duration_secs, 1.5);
  EXPECT_EQ(song.album_art_path, std::nullopt);
  EXPECT_EQ(song.key, "C");

  // A failed probe changes nothing.
  song.path = media("noise.mp3");
  // Copied after the path is changed, so any difference found below comes from the failed probe.
  const Song before = song;
  EXPECT_THROW(probe_media_closure(song, cache_.path()), CoreError);
  EXPECT_EQ(song, before);
}

}  // namespace
}  // namespace quill::core
