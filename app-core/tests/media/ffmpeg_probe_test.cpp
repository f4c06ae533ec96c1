/*
 * Checks how ffmpeg's printed description of a media file is turned into tags and a length. The
 * first test covers the reading of a single "key : value" line; the others feed whole descriptions
 * to parse_ffmpeg_info, which decides between container, stream and chapter entries. Fixed texts
 * are used, so no ffmpeg has to run.
 */
#include "media/ffmpeg_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quill::core {
namespace {

TEST(ParseProbeLine, KeyColonValue) {
  struct Case {
    const char* line;
    const char* key;
    std::optional<std::string> value;
  };
  // The key matches in either case but must be the whole name, so "album_artist" is not "album".
  // The value starts after the first colon, which keeps "a : b" together, and a value of nothing
  // but spaces counts as absent.
  const Case cases[] = {
      {"title           : My Song", "title", "My Song"},
      {"Title  :  My Song", "title", "My Song"},
      {"ARTIST     :   Name  ", "artist", "Name"},
      {"artist:x", "artist", "x"},
      {"artist :", "artist", std::nullopt},
      {"artist :    ", "artist", std::nullopt},
      {"album_artist    : Other", "album", std::nullopt},
      {"album", "album", std::nullopt},
      {"albu", "album", std::nullopt},
      {"album : a : b", "album", "a : b"},
      {"encoder         : Lavf59", "title", std::nullopt},
      {"subtitle : x", "title", std::nullopt},
      {"title : Ünïcödé ☃", "title", "Ünïcödé ☃"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_probe_line(c.line, c.key), c.value);
  }
}

TEST(ParseFfmpegInfo, ReadsTheDescription) {
  struct Case {
    const char* name;
    const char* text;
    const char* title;
    const char* artist;
    const char* album;
    double duration;
  };
  // Lengths are hours, minutes and seconds: 00:03:45.67 is 3 * 60 + 45.67 = 225.67, and xx:01:02.5
  // is 0 + 60 + 2.5 = 62.5. With two pieces instead of three the length is 0.
  const Case cases[] = {
      {"duration", "  Duration: 00:03:45.67, start: 0.000000, bitrate: 320 kb/s\n", "", "", "",
       225.67},
      {"duration not available", "  Duration: N/A, start: 0.000000\n", "", "", "", 0},
      {"duration of two pieces", "  Duration: 03:45.67, start: 0\n", "", "", "", 0},
      {"unreadable piece counts as 0", "  Duration: xx:01:02.5, start: 0\n", "", "", "", 62.5},
      {"no comma", "Duration: 01:00:00.00\n", "", "", "", 3600},
      {"later duration wins", "Duration: 00:00:01.00,\nDuration: 00:00:02.00,\n", "", "", "", 2},
      {"container title first",
       "Input #0, matroska,webm, from '/dev/fd/3':\n  Metadata:\n    title : A\n"
       "  Duration: 00:00:01.00, start: 0\n"
       "  Stream #0:1(eng): Audio: aac\n    Metadata:\n      title : B\n",
       "A", "", "", 1},
      {"else the first audio stream's title",
       "  Metadata:\n    encoder : x\n  Duration: 00:00:01.00, start: 0\n"
       "    Chapter #0:0: start 0.000000, end 1.000000\n      Metadata:\n        title : Ch\n"
       "  Stream #0:0: Video: h264\n    Metadata:\n      title : V\n"
       "  Stream #0:1(eng): Audio: aac\n    Metadata:\n      title : B\n"
       "  Stream #0:2(eng): Audio: aac\n    Metadata:\n      title : C\n",
       "B", "", "", 1},
      {"chapter and video stream titles ignored",
       "  Duration: 00:00:01.00\n    Chapter #0:0: start 0, end 1\n        title : Ch\n"
       "  Stream #0:0: Video: h264\n      title : V\n",
       "", "", "", 1},
      {"later artist and album win",
       "    artist : One\n    album : X\n  Duration: 00:00:01.00\n    artist : Two\n"
       "    album_artist : Y\n",
       "", "Two", "X", 1},
      {"carriage returns", "    artist : Name\r\n  Duration: 00:00:03.50, start: 0\r\n", "", "Name",
       "", 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = parse_ffmpeg_info(c.text);
    // Every text here has a "Duration:" line, and that alone makes a result, even when its value
    // is N/A.
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->title, c.title);
    EXPECT_EQ(probe->artist, c.artist);
    EXPECT_EQ(probe->album, c.album);
    EXPECT_DOUBLE_EQ(probe->duration_secs, c.duration);
    EXPECT_FALSE(probe->picture.has_value());
  }
}

TEST(ParseFfmpegInfo, NoDurationLineIsNoResult) {
  EXPECT_FALSE(parse_ffmpeg_info("").has_value());
  // A stream and a title are present, but without a length line they do not count as a
  // description.
  EXPECT_FALSE(parse_ffmpeg_info("  Stream #0:0: Audio: mp3\n    title : T\n"
                                 "x.mkv: Invalid data found when processing input\n")
                   .has_value());
  // The key is matched with its case.
  EXPECT_FALSE(parse_ffmpeg_info("  duration: 00:00:01.00\n").has_value());
}

}  // namespace
}  // namespace quill::core
