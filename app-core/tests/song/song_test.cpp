/*
 * Tests writing and reading a whole song as JSON, both as payload text and as a value tree. Fixed
 * payloads pin the exact bytes, round trips combine the optional fields with the origin kinds, and
 * a table of bad inputs must give the same message from both decoders. Older, shorter payloads
 * must keep loading, so much of the file fixes which fields may be absent, which may be null and
 * what replaces them. Paths without a text form and non-finite numbers are handled at the end.
 */
#include "song/song.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "song/song_fixtures.hpp"

namespace quill::core {
namespace {

using test::error_message;
using test::error_text;
using test::full_song;
using test::plain_song;

// Members appear in a fixed order, the same one the array form uses by position. The fixture
// leaves instrumental and cover_tag unset, and they are still written, as null.
constexpr const char* kFullPayload =
    R"({"path":"/music/Artist/Song.mp3","file_hash":"0123456789abcdef0123456789abcdef",)"
    R"("title":"Title \"quoted\"","artist":"Artist","album":"Album","duration_secs":215.34,)"
    R"("album_art_path":"/cache/fedcba9876543210fedcba9876543210_cover.jpg","is_analyzed":true,)"
    R"("language":"ja","transcript_source":"Lrc","key":"C#m","override_key":"Dm","tempo":0.9,)"
    R"("key_offset":-3,"is_video":true,"usdx":{"txt_path":"/usdx/song.txt",)"
    R"("audio":"/usdx/song.mp3","vocals":"/usdx/vocals.mp3","instrumental":null,)"
    R"("video":"/usdx/video.mp4"},"origin":{"kind":"plex","item_id":"123",)"
    R"("part_key":"/library/parts/9/file.flac","container":"flac","cover_tag":null},)"
    R"("no_stems":true})";

// Unset fields are written out in full, with null, 0, 1.0 or false, instead of being left out.
// Other tests append text to this payload to try what may follow a stored song.
constexpr const char* kPlainPayload =
    R"({"path":"/music/Artist/Song.mp3","file_hash":"0123456789abcdef0123456789abcdef",)"
    R"("title":"Song","artist":"Artist","album":"Album","duration_secs":200.0,)"
    R"("album_art_path":null,"is_analyzed":false,"language":null,"transcript_source":null,)"
    R"("key":null,"override_key":null,"tempo":1.0,"key_offset":0,"is_video":false,"usdx":null,)"
    R"("origin":{"kind":"local_file"},"no_stems":false})";

TEST(SongPayload, FullSongIsWrittenByteForByte) {
  // Comparing with a literal catches a change that a round trip would miss, such as a renamed key
  // that writer and reader agree on but stored songs do not have.
  EXPECT_EQ(write_song_json(full_song()), kFullPayload);
  EXPECT_EQ(read_song_json(kFullPayload), full_song());
}

TEST(SongPayload, PlainLocalSongWritesAllEighteenKeys) {
  EXPECT_EQ(write_song_json(plain_song()), kPlainPayload);
}

TEST(SongPayload, TitleEscapes) {
  Song song = plain_song();
  song.title = "q\" b\\ t\t n\n e\x1b s/ \xc3\xa9";
  const std::string text = write_song_json(song);
  EXPECT_NE(text.find(R"("title":"q\" b\\ t\t n\n e\u001b s/ )"
                      "\xc3\xa9\""),
            std::string::npos)
      << text;
  EXPECT_EQ(read_song_json(text).title, song.title);
}

// The value tree prints its members sorted by name, so album comes first here and path first in
// the payload. The two texts therefore cannot be compared with each other, only the songs they
// decode to.
TEST(SongValue, MembersPrintInKeyOrder) {
  EXPECT_EQ(json::to_text(song_to_value(plain_song())),
            R"({"album":"Album","album_art_path":null,"artist":"Artist","duration_secs":200.0,)"
            R"("file_hash":"0123456789abcdef0123456789abcdef","is_analyzed":false,)"
            R"("is_video":false,"key":null,"key_offset":0,"language":null,"no_stems":false,)"
            R"("origin":{"kind":"local_file"},"override_key":null,)"
            R"("path":"/music/Artist/Song.mp3","tempo":1.0,"title":"Song",)"
            R"("transcript_source":null,"usdx":null})");
  EXPECT_EQ(song_from_value(song_to_value(full_song())), full_song());
}

// Every combination of none and set optional fields, under every origin kind, through both
// encodings and back.
TEST(SongRoundTrip, EveryOptionalFieldAndOrigin) {
  const std::vector<SongOrigin> origins = {
      SongOrigin::LocalFile{},
      SongOrigin::Jellyfin{.item_id = "j1", .container = "flac"},
      SongOrigin::Navidrome{.item_id = "", .cover_tag = "al-7"},
      SongOrigin::Plex{.item_id = "9", .part_key = "/p", .container = "mp3", .cover_tag = "/t"},
  };
  for (const SongOrigin& origin : origins) {
    // Nine bits give 512 combinations, or 2048 songs over the four origins. A set bit clears a
    // field, except 64, which sets instrumental because the full song leaves it unset.
    for (unsigned mask = 0; mask < (1u << 9); ++mask) {
      Song song = full_song();
      song.origin = origin;
      if (mask & 1u) song.album_art_path.reset();
      if (mask & 2u) song.language.reset();
      if (mask & 4u) song.transcript_source.reset();
      if (mask & 8u) song.key.reset();
      if (mask & 16u) song.override_key.reset();
      if (mask & 32u) song.usdx->vocals.reset();
      if (mask & 64u) song.usdx->instrumental = "/usdx/inst.mp3";
      if (mask & 128u) song.usdx->video.reset();
      // The bundle must be dropped last, since the lines before it reach into it. With mask 288,
      // which is 256 plus 32, vocals is cleared first and then the whole bundle goes; the other
      // order would dereference an empty optional.
      if (mask & 256u) song.usdx.reset();
      SCOPED_TRACE(write_song_json(song));
      EXPECT_EQ(read_song_json(write_song_json(song)), song);
      EXPECT_EQ(song_from_value(song_to_value(song)), song);
    }
  }
  // The mask loop only sees Lrc or no source, so the other sources need a pass of their own.
  for (TranscriptSource source : {TranscriptSource::Lyrics, TranscriptSource::Generated,
                                  TranscriptSource::Usdx, TranscriptSource::Lrc}) {
    Song song = plain_song();
    song.transcript_source = source;
    EXPECT_EQ(read_song_json(write_song_json(song)), song);
  }
}

TEST(SongNumbers, WrittenInShortestForm) {
  Song song = plain_song();
  song.duration_secs = 200;
  song.tempo = 1;
  song.key_offset = -2;
  std::string text = write_song_json(song);
  // Floats keep a decimal point even when whole, so 200 is written as 200.0, while key_offset is
  // an integer and gets none.
  EXPECT_NE(text.find(R"("duration_secs":200.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("tempo":1.0,"key_offset":-2,)"), std::string::npos);
  song.duration_secs = 1e16;
  song.tempo = 0.0000015;
  text = write_song_json(song);
  // Very large and very small numbers switch to an exponent, with a plus sign when it is positive:
  // 1e16 gives 1e+16 and 0.0000015 gives 1.5e-6.
  EXPECT_NE(text.find(R"("duration_secs":1e+16,)"), std::string::npos);
  EXPECT_NE(text.find(R"("tempo":1.5e-6,)"), std::string::npos);
}

// Old payloads: written before the later fields existed, they must still load.
TEST(SongDecode, OldPayloadsWithoutLaterFields) {
  // Whatever the old payload lacks must decode to what the plain song already holds: no art,
  // language, source or keys, tempo 1.0, offset 0, a local origin and no_stems false. The duration
  // is stored as the integer 200 and must still be read as a float.
  Song expected = plain_song();
  expected.is_analyzed = true;
  const std::string required_only =
      R"({"path":"/music/Artist/Song.mp3","file_hash":"0123456789abcdef0123456789abcdef",)"
      R"("title":"Song","artist":"Artist","album":"Album","duration_secs":200,)"
      R"("is_analyzed":true,"is_video":false})";
  EXPECT_EQ(read_song_json(required_only), expected);
  EXPECT_EQ(song_from_value(json::parse(required_only)), expected);

  // The array form of the first 15 fields.
  expected.language = "en";
  expected.tempo = 1.1;
  // Elements are matched by position, so usdx, origin and no_stems, the last three fields, are the
  // ones that fall back to their defaults. New fields can only be added at the end without
  // shifting the meaning of stored arrays.
  const std::string fifteen =
      R"(["/music/Artist/Song.mp3","0123456789abcdef0123456789abcdef","Song","Artist","Album",)"
      R"(200,null,true,"en",null,null,null,1.1,0,false])";
  EXPECT_EQ(read_song_json(fifteen), expected);
  EXPECT_EQ(song_from_value(json::parse(fifteen)), expected);

  // A stored payload followed by whitespace.
  EXPECT_EQ(read_song_json(std::string(kPlainPayload) + "  \n\t\r"), plain_song());
}

TEST(SongDecode, AcceptedValues) {
  // The object is left open and ends in a comma, so each use must append at least one member and
  // the closing brace.
  const std::string head =
      R"({"path":"","file_hash":"h","title":"t","artist":"a","album":"b","duration_secs":1,)"
      R"("is_analyzed":false,"is_video":false,)";
  Song song = read_song_json(head + R"("tempo":1,"key_offset":-2147483648})");
  EXPECT_EQ(song.tempo, 1.0);
  // This is the lowest 32-bit value, which must be accepted. The error table tries 2147483648, one
  // above the highest.
  EXPECT_EQ(song.key_offset, -2147483648);
  EXPECT_EQ(song.path, "");
  EXPECT_EQ(song.origin, SongOrigin{});

  // A source may be an object with one null member as well as a plain string. The unknown key is
  // skipped together with its nested content.
  song = read_song_json(head + R"("transcript_source":{"Lrc":null},"usdx":{"txt_path":"t",)"
                               R"("audio":"a","video":null},"unknown":{"a":[1,{"b":null}]}})");
  EXPECT_EQ(song.transcript_source, TranscriptSource::Lrc);
  EXPECT_EQ(song.usdx, (UsdxBundle{.txt_path = "t", .audio = "a"}));
  EXPECT_EQ(song_from_value(json::parse(head + R"("transcript_source":{"Usdx":null}})"))
                .transcript_source,
            TranscriptSource::Usdx);

  // A value nested far beyond the limit is fine under a key the song does not know.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(read_song_json(head + R"("extra":)" + deep + "}").title, "t");

  // Two elements are enough for the bundle because vocals, instrumental and video are optional.
  // One element fails, as audio is required.
  EXPECT_EQ(read_song_json(head + R"("usdx":["t","a"]})").usdx,
            (UsdxBundle{.txt_path = "t", .audio = "a"}));
}

struct DecodeCase {
  // Used as the test name suffix, so it must be unique in the table and hold only characters
  // GoogleTest allows there.
  const char* name;
  std::string input;
  std::string message;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// Applies each case to both decoders, unless the input is only valid for one.
class SongDecodeErrors : public testing::TestWithParam<DecodeCase> {};

// A song with just the required fields, left open without a trailing comma or brace.
const std::string kHead =
    R"({"path":"/a.mp3","file_hash":"h","title":"t","artist":"a","album":"b",)"
    R"("duration_secs":1,"is_analyzed":false,"is_video":false)";

// The members must start with a comma, as in ,"tempo":null, since they follow the last member of
// the head directly.
std::string with(const std::string& members) {
  return kHead + members + "}";
}

std::string array_of(std::size_t n) {
  // One valid element for each of the 18 fields in order, plus a spare null, so n may be at most
  // 19. A larger n would read past the end of the vector.
  const std::vector<std::string> elements = {R"("/a.mp3")",
                                             R"("h")",
                                             R"("t")",
                                             R"("a")",
                                             R"("b")",
                                             "1",
                                             "null",
                                             "false",
                                             "null",
                                             "null",
                                             "null",
                                             "null",
                                             "1.0",
                                             "0",
                                             "false",
                                             "null",
                                             R"({"kind":"local_file"})",
                                             "false",
                                             "null"};
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += elements[i];
  }
  return out + "]";
}

TEST_P(SongDecodeErrors, BothDecodersReportTheSameMessage) {
  const DecodeCase& c = GetParam();
  // The text decoder adds a position that the value decoder cannot know, so the comparison leaves
  // it out.
  EXPECT_EQ(error_message([&] { read_song_json(c.input); }), c.message) << c.input;
  EXPECT_EQ(error_message([&] { song_from_value(json::parse(c.input)); }), c.message) << c.input;
}

// A wrong type is reported before missing fields, so a lone duration_secs of "1" gives a type
// error. Among missing fields the first in order is named, here path. In arrays the length is the
// position of the first missing element without a default: six elements stop at 6, the album art,
// which an object may omit. Nine pass over the five defaulted fields from transcript_source to
// key_offset and stop at 14, is_video.
INSTANTIATE_TEST_SUITE_P(
    Table, SongDecodeErrors,
    testing::Values(
        DecodeCase{"NotAnObject", "null", "invalid type: null, expected struct Song"},
        DecodeCase{"MissingIsVideo",
                   R"({"path":"p","file_hash":"h","title":"t","artist":"a","album":"b",)"
                   R"("duration_secs":1,"is_analyzed":false})",
                   "missing field `is_video`"},
        DecodeCase{"MissingPathBeforeTitle", R"({"file_hash":"h","artist":"a"})",
                   "missing field `path`"},
        DecodeCase{"TempoNull", with(R"(,"tempo":null)"), "invalid type: null, expected f64"},
        DecodeCase{"KeyOffsetTooLarge", with(R"(,"key_offset":2147483648)"),
                   "invalid value: integer `2147483648`, expected i32"},
        DecodeCase{"DurationString", R"({"duration_secs":"1"})",
                   R"(invalid type: string "1", expected f64)"},
        DecodeCase{"PathNumber", R"({"path":5})",
                   "invalid type: integer `5`, expected path string"},
        DecodeCase{"TitleNull", R"({"path":"p","title":null})",
                   "invalid type: null, expected a string"},
        DecodeCase{"LanguageNumber", with(R"(,"language":3)"),
                   "invalid type: integer `3`, expected a string"},
        DecodeCase{"IsVideoString", R"({"is_video":"yes"})",
                   R"(invalid type: string "yes", expected a boolean)"},
        DecodeCase{"SourceLowerCase", with(R"(,"transcript_source":"lrc")"),
                   "unknown variant `lrc`, expected one of `Lyrics`, `Generated`, `Usdx`, `Lrc`"},
        DecodeCase{"UsdxWithoutAudio", with(R"(,"usdx":{"txt_path":"t"})"),
                   "missing field `audio`"},
        DecodeCase{"UsdxOneElement", with(R"(,"usdx":["t"])"),
                   "invalid length 1, expected struct UsdxBundle with 5 elements"},
        DecodeCase{"UsdxNumber", with(R"(,"usdx":5)"),
                   "invalid type: integer `5`, expected struct UsdxBundle"},
        DecodeCase{"UsdxNullPath", with(R"(,"usdx":{"txt_path":null,"audio":"a"})"),
                   "invalid type: null, expected path string"},
        DecodeCase{"OriginNull", with(R"(,"origin":null)"),
                   "invalid type: null, expected internally tagged enum SongOrigin"},
        DecodeCase{"NoStemsNull", with(R"(,"no_stems":null)"),
                   "invalid type: null, expected a boolean"},
        DecodeCase{"SixElements", array_of(6),
                   "invalid length 6, expected struct Song with 18 elements"},
        DecodeCase{"SevenElements", array_of(7),
                   "invalid length 7, expected struct Song with 18 elements"},
        DecodeCase{"NineElements", array_of(9),
                   "invalid length 14, expected struct Song with 18 elements"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// The full array form, and text after a stored payload.
TEST(SongDecodeErrors, TextOnly) {
  // This text means that nothing was thrown: with the 18 elements the array form is complete.
  EXPECT_EQ(error_message([] { read_song_json(array_of(18)); }), "<no error>");
  // The payload is a single line, so the extra character stands one column after its last byte.
  EXPECT_EQ(error_text([] { read_song_json(std::string(kPlainPayload) + "x"); }),
            "trailing characters at line 1 column " +
                std::to_string(std::string(kPlainPayload).size() + 1));
}

TEST(SongEncode, PathWithoutTextFormFailsTheWholeSong) {
  // The bytes ff and fe never occur in valid UTF-8, so this path cannot become a JSON string.
  const std::filesystem::path bad = "/music/\xff\xfe.mp3";
  Song cover = plain_song();
  cover.album_art_path = bad;
  Song path = plain_song();
  path.path = bad;
  // The full song is needed here because the plain one has no bundle to put the path in.
  Song usdx = full_song();
  usdx.usdx->instrumental = bad;
  for (const Song& song : {cover, path, usdx}) {
    // Each kind of path must stop the encoding with an error. Writing null or altered text instead
    // would store a song that points at the wrong file or at none.
    EXPECT_EQ(error_text([&] { write_song_json(song); }), "path contains invalid UTF-8 characters");
    EXPECT_EQ(error_text([&] { song_to_value(song); }), "path contains invalid UTF-8 characters");
  }
}

// A non-finite float is written as null and cannot be read back; songs are normalised first.
TEST(SongNumbers, NonFiniteValues) {
  Song song = plain_song();
  song.tempo = std::numeric_limits<double>::quiet_NaN();
  const std::string text = write_song_json(song);
  EXPECT_NE(text.find(R"("tempo":null)"), std::string::npos);
  // Tempo may be absent but not null, so this text could be stored but never loaded again.
  EXPECT_EQ(error_message([&] { read_song_json(text); }), "invalid type: null, expected f64");
  EXPECT_TRUE(song_to_value(song).find("tempo")->is_null());

  song.duration_secs = std::numeric_limits<double>::infinity();
  // Tempo still holds the NaN from above, so one call has to repair both fields: duration to 0.0
  // and tempo to 1.0.
  normalize_song(song);
  EXPECT_EQ(song.duration_secs, 0.0);
  EXPECT_EQ(song.tempo, 1.0);
  EXPECT_EQ(read_song_json(write_song_json(song)), song);

  // Finite values must come through unchanged; normalising replaces numbers that JSON cannot hold
  // and does not round or clamp these.
  song.duration_secs = 12.5;
  song.tempo = 0.8;
  normalize_song(song);
  EXPECT_EQ(song.duration_secs, 12.5);
  EXPECT_EQ(song.tempo, 0.8);
}

}  // namespace
}  // namespace quill::core
