/*
 * Checks how a transcript's header is read from its cache file and how the no-stems flag is
 * decoded from plain text. The fixture writes each sample under the name the reader looks up for a
 * hash and reads it back, so file access is tested together with parsing. The file reader turns
 * any fault into an empty optional, while the probe throws and its exact message is compared.
 */
#include "song/transcript_header.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "song/song_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

using test::error_message;
using test::kHash;

class TranscriptHeaderTest : public testing::Test {
 protected:
  std::optional<TranscriptHeader> read(const std::string& content) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reader opens it. Opening it truncates, so each call replaces the sample before
    // it.
    std::ofstream(dir_ / (std::string(kHash) + "_transcript.json"), std::ios::binary) << content;
    return read_transcript_meta(dir_.path(), kHash);
  }

  quill::test::TempDir dir_;
};

TEST_F(TranscriptHeaderTest, ReadsTheFiveKeys) {
  EXPECT_EQ(read(R"({"language":"en","segments":[],"source":"generated"})"),
            (TranscriptHeader{.language = "en"}));
  EXPECT_EQ(read(R"({"source":"lyrics","key":"F#m","tempo":0.9,"segments":[{"text":"x"}]})"),
            (TranscriptHeader{
                .key = "F#m", .tempo = 0.9, .transcript_source = TranscriptSource::Lyrics}));
  // A repeated "segments" passes because its value is skipped, while a repeated "key" is refused
  // below. The integer 1 is taken as a tempo of 1.0, and white space after the object is allowed.
  EXPECT_EQ(read(R"({"tempo":1,"no_stems":true,"segments":[],"segments":[1]} )"
                 "\n"),
            (TranscriptHeader{.tempo = 1.0, .no_stems = true}));
  EXPECT_EQ(read("[]"), TranscriptHeader{});
  // The array form goes by position: language is second, tempo fourth and no_stems fifth. The
  // nulls leave the defaults in place.
  EXPECT_EQ(read(R"([null,"de",null,0.5,true])"),
            (TranscriptHeader{.language = "de", .tempo = 0.5, .no_stems = true}));
}

TEST_F(TranscriptHeaderTest, SourceMapping) {
  // The match is exact and case-sensitive. A source that is unknown, empty, null or absent falls
  // back to Generated and is no fault.
  const std::pair<const char*, TranscriptSource> cases[] = {
      {R"({"source":"lyrics"})", TranscriptSource::Lyrics},
      {R"({"source":"usdx"})", TranscriptSource::Usdx},
      {R"({"source":"lrc"})", TranscriptSource::Lrc},
      {R"({"source":"generated"})", TranscriptSource::Generated},
      {R"({"source":"Lyrics"})", TranscriptSource::Generated},
      {R"({"source":""})", TranscriptSource::Generated},
      {R"({"source":null})", TranscriptSource::Generated},
      {R"({})", TranscriptSource::Generated},
  };
  for (const auto& [content, source] : cases) {
    const auto header = read(content);
    ASSERT_TRUE(header) << content;
    EXPECT_EQ(header->transcript_source, source) << content;
  }
}

TEST_F(TranscriptHeaderTest, AnyFaultGivesNone) {
  // Null is a fault for tempo and no_stems, though not for source. Skipped values must still be
  // valid JSON, hence the refused trailing comma in "segments".
  for (const char* content : {
           R"({"tempo":null})",
           R"({"tempo":"1"})",
           R"({"no_stems":1})",
           R"({"no_stems":null})",
           R"({"key":"A","key":"B"})",
           R"({"language":5})",
           R"([null,null,null,1.0,false,1])",
           R"({"segments":[1,]})",
           R"({} x)",
           "\xef\xbb\xbf{}",
           "\"text\"",
           "null",
           "{\"language\":\"\xff\"}",
           "",
       }) {
    EXPECT_EQ(read(content), std::nullopt) << content;
  }
}

TEST_F(TranscriptHeaderTest, MissingFileAndForeignHashesGiveNone) {
  EXPECT_EQ(read_transcript_meta(dir_.path(), "fedcba9876543210fedcba9876543210"), std::nullopt);
  // A folder in the transcript's place opens like a file and then cannot be read.
  std::filesystem::create_directory(dir_ / (std::string(kHash) + "_transcript.json"));
  EXPECT_EQ(read_transcript_meta(dir_.path(), kHash), std::nullopt);
  // A hash from a command argument must not lead outside the cache directory.
  std::filesystem::create_directory(dir_ / "cache");
  // This is the very file "../x" would reach from the cache folder, so an empty result means the
  // hash was refused and not that the file was missing.
  std::ofstream(dir_ / "x_transcript.json") << "{}";
  EXPECT_EQ(read_transcript_meta(dir_ / "cache", "../x"), std::nullopt);
  // The file exists here too: upper-case digits alone make the hash unacceptable.
  std::ofstream(dir_ / "cache" / "0123456789ABCDEF0123456789ABCDEF_transcript.json") << "{}";
  EXPECT_EQ(read_transcript_meta(dir_ / "cache", "0123456789ABCDEF0123456789ABCDEF"), std::nullopt);
}

TEST(NoStemsProbe, Decoding) {
  EXPECT_TRUE(read_no_stems_probe(R"({"segments":[],"no_stems":true})").no_stems);
  EXPECT_FALSE(read_no_stems_probe("{}").no_stems);
  EXPECT_FALSE(read_no_stems_probe("[]").no_stems);
  // In the array form the flag is the first element, so a second one counts as trailing characters
  // below.
  EXPECT_TRUE(read_no_stems_probe("[true] ").no_stems);
  EXPECT_EQ(error_message([] { read_no_stems_probe(R"({"no_stems":null})"); }),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(error_message([] { read_no_stems_probe("[true,false]"); }), "trailing characters");
  EXPECT_EQ(error_message([] { read_no_stems_probe("true"); }),
            "invalid type: boolean `true`, expected struct NoStemsProbe");
}

}  // namespace
}  // namespace quill::core
