/*
 * Follows a song text through its three stages: bytes decoded to UTF-8, text parsed into header
 * fields and lines of notes, and notes turned into the timed JSON transcript. The tests are mostly
 * tables whose rows hold an input and the exact expected result. Parsed notes are flattened to a
 * short string and transcripts to compact JSON, so one comparison covers order, grouping and
 * values together.
 */
#include "usdx/usdx_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/writer.hpp"
#include "support/error_of.hpp"
#include "usdx/song_text.hpp"
#include "usdx/usdx_transcript.hpp"

namespace quill::core {
namespace {

using namespace std::string_literals;

// The bytes may hold NULs, so they are a std::string and not a C string. The text is the expected
// UTF-8.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(SongText, DecodesByMarkDeclarationOrWindows1252) {
  // The rows fix an order of precedence: a byte order mark decides first, then valid UTF-8 is
  // taken as it is whatever the header declares, then the declared encoding, and last
  // windows-1252. A declaration after the first note doesn't count: byte C0 then becomes C3 80,
  // not the D0 90 that CP1251 gives. Literals with the s suffix keep their embedded NULs, and the
  // split ones stop a hex escape from swallowing the letter after it.
  const std::vector<DecodeCase> cases = {
      {"UTF-8 mark dropped", "\xEF\xBB\xBF#TITLE:x", "#TITLE:x"},
      {"only the mark", "\xEF\xBB\xBF", ""},
      {"UTF-8 as it is", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"one invalid byte", "caf\xE9", "caf\xC3\xA9"},
      {"euro sign", "\x80", "\xE2\x82\xAC"},
      {"undefined byte keeps its value", "\x81", "\xC2\x81"},
      {"a mixture is all windows-1252", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
      {"UTF-16LE", "\xFF\xFE#\0T\0\xE9\0\x3D\xD8\x00\xDE"s, "#T\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16BE", "\xFE\xFF\0#\0\xE9"s, "#\xC3\xA9"},
      {"UTF-16 lone surrogate and cut-off unit",
       "\xFF\xFE\x00\xD8"
       "a\0b"s,
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"declared CP1250", "#ENCODING: cp1250\n#TITLE:\xB9", "#ENCODING: cp1250\n#TITLE:\xC4\x85"},
      {"declared CP1251", "#TITLE:\xC0\r\n#ENCODING:CP1251", "#TITLE:\xD0\x90\r\n#ENCODING:CP1251"},
      {"declared CP1252 uses the browser table", "#ENCODING:CP1252\n\x81",
       "#ENCODING:CP1252\n\xC2\x81"},
      {"unknown encoding", "#ENCODING:NOPE-9\n\xE9", "#ENCODING:NOPE-9\n\xC3\xA9"},
      {"a name that is no name", "#ENCODING:../x\n\xE9", "#ENCODING:../x\n\xC3\xA9"},
      {"declaration after the header", "#TITLE:a\n: 0 1 2 x\n#ENCODING:CP1251\n\xC0",
       "#TITLE:a\n: 0 1 2 x\n#ENCODING:CP1251\n\xC3\x80"},
      {"valid UTF-8 whatever is declared", "#ENCODING:CP1251\n\xC3\x80",
       "#ENCODING:CP1251\n\xC3\x80"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(decode_song_text(c.bytes), c.text) << c.name;
  }
}

// The four tags a text can't do without, so a test can append more tags or notes directly. At this
// BPM a beat lasts 60 / (300 * 4) = 0.05 s, the unit behind the times expected further down.
const std::string kHeader = "#TITLE:Song\n#ARTIST:Band\n#MP3:song.mp3\n#BPM:300\n";

UsdxSong parse(const std::string& text) {
  return parse_usdx_text(text);
}

// "start+duration:pitch'text'" per note, lines joined by " / ".
std::string notes_of(const UsdxSong& song) {
  std::string out;
  for (const auto& line : song.lines) {
    if (!out.empty()) out += " / ";
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out += " ";
      out += std::to_string(line[i].start) + "+" + std::to_string(line[i].duration) + ":" +
             std::to_string(line[i].pitch) + "'" + line[i].text + "'";
    }
  }
  return out;
}

TEST(UsdxParser, ReadsHeaderTags) {
  // Tag names match in any letter case and values are trimmed. #AUDIO beats #MP3 even when an #MP3
  // follows it, a decimal comma is read as a point, and of a comma list only the first entry
  // counts, so an edition that starts with a comma is absent. "12a" isn't read as 12 but leaves
  // the gap at 0. The first note ends the header, so the #VIDEO after it is not read.
  const UsdxSong song = parse(
      "#title:  Song Name  \n#ARTIST:Band\n#Mp3:old.mp3\n#AUDIO:new.ogg\n#MP3:later.mp3\n"
      "#BPM:280,5\n#GAP:12a\n#END:215000\n#LANGUAGE: English , German\n#EDITION:,SingStar\n"
      "#NO COLON HERE\n#VOCALS:v.mp3\n#INSTRUMENTAL:\n#COVER:c.jpg\n#RELATIVE:YES\n"
      ": 0 1 2 a\n#VIDEO:late.mp4\n");
  EXPECT_EQ(song.title, "Song Name");
  EXPECT_EQ(song.artist, "Band");
  EXPECT_EQ(song.audio, "new.ogg");
  EXPECT_EQ(song.bpm, 280.5);
  EXPECT_EQ(song.gap, 0.0);
  EXPECT_EQ(song.end, 215000.0);
  EXPECT_EQ(song.language, "English");
  EXPECT_EQ(song.edition, std::nullopt);
  EXPECT_EQ(song.vocals, "v.mp3");
  EXPECT_EQ(song.instrumental, std::nullopt);
  EXPECT_EQ(song.cover, "c.jpg");
  EXPECT_EQ(song.video, std::nullopt);

  // An exponent is accepted in a number, and an unreadable #END counts as absent instead of
  // failing the song.
  const UsdxSong other = parse("#TITLE:a\n#ARTIST:b\n#MP3:c\n#BPM:1e2\n#GAP:1000\n#END:x\n");
  EXPECT_EQ(other.bpm, 100.0);
  EXPECT_EQ(other.gap, 1000.0);
  EXPECT_EQ(other.end, std::nullopt);
  EXPECT_EQ(other.language, std::nullopt);
}

TEST(UsdxParser, RefusesTextsWithoutTheFourTags) {
  // A repeated tag replaces the earlier one even when it is empty or invalid: a second, blank
  // #TITLE loses the title, and "12,3,4" loses the 120 before it. An empty #AUDIO hides a good
  // #MP3 in the same way. In the last row both audio and BPM come after a note and so are missing;
  // the audio is reported, as it is checked first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#ARTIST:b\n#MP3:c\n#BPM:1", "Missing #TITLE tag"},
      {"#TITLE:a\n#TITLE:\n#ARTIST:b\n#MP3:c\n#BPM:1", "Missing #TITLE tag"},
      {"#TITLE:a\n#MP3:c\n#BPM:1", "Missing #ARTIST tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:c\n#AUDIO:\n#BPM:1", "Missing #AUDIO/#MP3 tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:\n#BPM:1", "Missing #AUDIO/#MP3 tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:c", "Missing or invalid #BPM tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:c\n#BPM:0", "Missing or invalid #BPM tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:c\n#BPM:-120", "Missing or invalid #BPM tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:c\n#BPM:120\n#BPM:12,3,4", "Missing or invalid #BPM tag"},
      {"#TITLE:a\n#ARTIST:b\n#MP3:c\n#BPM:nan", "Missing or invalid #BPM tag"},
      {"#TITLE:a\n#ARTIST:b\n: 0 1 2 x\n#MP3:c\n#BPM:1", "Missing #AUDIO/#MP3 tag"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(test::error_of([&] { parse_usdx_text(text); }), message) << text;
  }
}

// The body is appended to a complete header, and the notes are written in the form notes_of gives.
struct BodyCase {
  const char* name;
  std::string body;
  std::string notes;
};

TEST(UsdxParser, ReadsNotesAndLines) {
  // After the pitch exactly one blank or tab is dropped; further ones belong to the syllable,
  // because they mark word boundaries later. A negative duration becomes 0 while a negative pitch
  // stays. 4294967297 is 2^32 + 1, so its low 32 bits give pitch 1, but a start of
  // 9223372036854775808, which is 2^63, doesn't fit 64 bits and drops the line. Carriage returns
  // at a line's end are removed, the blank before them is not.
  const std::vector<BodyCase> cases = {
      {"one blank after the pitch is the separator", ": 12 4 60 syl", "12+4:60'syl'"},
      {"no blank", ": 12 4 60syl", "12+4:60'syl'"},
      {"two blanks keep one", ": 12 4 60  syl", "12+4:60' syl'"},
      {"a tab separates too", ":\t12\t4\t60\tsyl ", "12+4:60'syl '"},
      {"nothing after the pitch", ": 12 4 60", "12+4:60''"},
      {"negative duration and pitch", ": 1 -3 -5 a", "1+0:-5'a'"},
      {"pitch keeps its low 32 bits", ": 1 2 4294967297 a", "1+2:1'a'"},
      {"unreadable numbers drop the line",
       ": 1 x 60 a\n: 9223372036854775808 1 1 b\n: 1 1\n:+ 1 1 c\n* 2 1 1 d", "2+1:1'd'"},
      {"all five note kinds", ": 1 1 1 a\n* 2 1 1 b\nF 3 1 1 c\nR 4 1 1 d\nG 5 1 1 e",
       "1+1:1'a' 2+1:1'b' 3+1:1'c' 4+1:1'd' 5+1:1'e'"},
      {"lower-case kinds are no notes", "f 1 1 1 a\ng 2 1 1 b\nr 3 1 1 c\n: 4 1 1 d", "4+1:1'd'"},
      {"breaks make lines, never empty ones", "- 0\n: 1 1 1 a\n- 3\n- 4\n: 5 1 1 b",
       "1+1:1'a' / 5+1:1'b'"},
      {"a change of singer ends the line",
       "P1\n: 1 1 1 a\n: 2 1 1 b\nP 2\n: 1 1 1 c\nP3\n: 3 1 1 d",
       "1+1:1'a' 2+1:1'b' / 1+1:1'c' / 3+1:1'd'"},
      {"other P lines change nothing", ": 1 1 1 a\nPause\n: 2 1 1 b", "1+1:1'a' 2+1:1'b'"},
      {"the end line stops reading", ": 1 1 1 a\nE\n: 2 1 1 b", "1+1:1'a'"},
      {"a # line in the body is ignored", ": 1 1 1 a\n#BPM:1\n: 2 1 1 b", "1+1:1'a' 2+1:1'b'"},
      {"CR LF and leading blanks", "  : 1 1 1 a \r\n\r\n\t: 2 1 1 b\r\r", "1+1:1'a ' 2+1:1'b'"},
  };
  for (const BodyCase& c : cases) {
    EXPECT_EQ(notes_of(parse(kHeader + c.body)), c.notes) << c.name;
  }
}

TEST(UsdxParser, RelativeModeCountsFromEachBreak) {
  // The offsets add up. After "- 8 12" it is 12, and "- 4 4" raises it to 16, so the note at beat
  // 1 starts at 17.
  const std::vector<BodyCase> cases = {
      // The beats after "- 8 12" count from 12; with one number, from that number.
      {"second number", ": 0 2 1 a\n- 8 12\n: 0 2 1 b\n- 4 4\n: 1 2 1 c",
       "0+2:1'a' / 12+2:1'b' / 17+2:1'c'"},
      {"one number", ": 0 2 1 a\n- 8\n: 0 2 1 b", "0+2:1'a' / 8+2:1'b'"},
      {"unreadable break keeps the offset", ": 0 2 1 a\n- x 8\n: 0 2 1 b", "0+2:1'a' / 0+2:1'b'"},
  };
  for (const BodyCase& c : cases) {
    EXPECT_EQ(notes_of(parse(kHeader + "#RELATIVE:yes\n" + c.body)), c.notes) << c.name;
  }
  // In absolute mode the numbers of a break have no effect on the notes that follow.
  EXPECT_EQ(notes_of(parse(kHeader + "#RELATIVE:no\n: 0 2 1 a\n- 8 12\n: 0 2 1 b")),
            "0+2:1'a' / 0+2:1'b'");
}

// Runs the parser and the transcript builder together, so its input must be a complete text with
// the four required tags.
std::string transcript_of(const std::string& text) {
  return json::to_text(build_usdx_transcript(parse_usdx_text(text)));
}

TEST(UsdxTranscript, TimesNotesAndJoinsSyllables) {
  // A time is the gap plus the beat times 60 / (BPM * 4) seconds. Here beat 10 lies at 1.0 + 10 *
  // 0.05 = 1.5 s, and the second note ends at beat 20, or 2.0 s. The words are stored without
  // their blanks, while the segment's text uses those blanks to decide where syllables join.
  EXPECT_EQ(transcript_of("#TITLE:a\n#ARTIST:b\n#MP3:c\n#BPM:300\n#GAP:1000\n#LANGUAGE:en\n"
                          ": 10 5 60 Hel\n: 15 5 62 lo\n- 30\n: 40 1 -1  you\n"),
            R"({"language":"en","segments":[)"
            R"({"end":2.0,"start":1.5,"text":"Hello","words":[)"
            R"({"end":1.75,"pitch":60,"start":1.5,"word":"Hel"},)"
            R"({"end":2.0,"pitch":62,"start":1.75,"word":"lo"}]},)"
            R"({"end":3.05,"start":3.0,"text":"you","words":[)"
            R"({"end":3.05,"pitch":-1,"start":3.0,"word":"you"}]}],"source":"usdx"})");

  struct JoinCase {
    std::string body;
    std::string text;
  };
  // A blank at the end of one syllable or at the start of the next separates two words, and both
  // together still give one space. Blanks at the ends of the whole line are dropped, and "~" is
  // kept as ordinary text.
  const std::vector<JoinCase> joins = {
      {": 0 1 1 Hel\n: 1 1 1 lo\n: 2 1 1  world", "Hello world"},
      {": 0 1 1 Hel\n: 1 1 1 lo \n: 2 1 1 world", "Hello world"},
      {": 0 1 1  first\n: 1 1 1  word", "first word"},
      {": 0 1 1 a~\n: 1 1 1 ~\n: 2 1 1 b\t", "a~~b"},
      {": 0 1 1 a \n: 1 1 1  b", "a b"},
  };
  for (const JoinCase& j : joins) {
    // Each body has no break, so its notes form a single segment and the first one is the whole
    // result.
    const json::Value transcript = build_usdx_transcript(parse(kHeader + j.body));
    EXPECT_EQ(transcript.find("segments")->as_array().at(0).find("text")->as_string(), j.text)
        << j.body;
  }
}

TEST(UsdxTranscript, TimesALineFromItsEarliestNoteToItsLatestEnd) {
  // Notes listed out of order: the line runs from 1.0 s (beat 0) to 6.5 s (beat 110), its words
  // in the order they are sung, whatever order the file lists them in.
  EXPECT_EQ(transcript_of(kHeader + "#GAP:1000\n: 100 10 62  c\n: 0 10 60 a\n: 40 20 61  b\n"),
            R"({"language":"Unknown","segments":[)"
            R"({"end":6.5,"start":1.0,"text":"a b c","words":[)"
            R"({"end":1.5,"pitch":60,"start":1.0,"word":"a"},)"
            R"({"end":4.0,"pitch":61,"start":3.0,"word":"b"},)"
            R"({"end":6.5,"pitch":62,"start":6.0,"word":"c"}]}],"source":"usdx"})");
  // A long note listed first still ends the line; notes of one beat keep their file order.
  EXPECT_EQ(transcript_of(kHeader + ": 0 100 1 Hold\n: 10 5 1  x\n: 10 5 1 y\n"),
            R"({"language":"Unknown","segments":[)"
            R"({"end":5.0,"start":0.0,"text":"Hold xy","words":[)"
            R"({"end":5.0,"pitch":1,"start":0.0,"word":"Hold"},)"
            R"({"end":0.75,"pitch":1,"start":0.5,"word":"x"},)"
            R"({"end":0.75,"pitch":1,"start":0.5,"word":"y"}]}],"source":"usdx"})");
}

// Word boundaries are the blanks of the syllables themselves: a line whose notes are listed out
// of order joins its syllables into the same words as the line listed in order, also where the
// note listed first or last is sung in the middle of a word.
TEST(UsdxTranscript, SyllablesJoinInSungOrderWhateverTheListing) {
  struct Case {
    std::string body;
    std::string text;
  };
  // The file's blanks have to travel with their syllables when the notes are sorted by beat. In
  // the last row "lo " is listed last but sung second, so its trailing blank parts "Hello" from
  // "world"; joining in file order would give "Helworldlo".
  const std::vector<Case> cases = {
      {": 0 1 1 Won\n: 10 1 1 der\n: 20 1 1 ful", "Wonderful"},
      {": 10 1 1 der\n: 20 1 1 ful\n: 0 1 1 Won", "Wonderful"},
      {": 10 1 1 lo\n: 0 1 1 Hel\n: 20 1 1  world", "Hello world"},
      {": 10 1 1 der\n: 0 1 1 Won", "Wonder"},
      {": 40 20 60  second\n: 100 20 60  third\n: 0 20 60 first", "first second third"},
      {": 0 1 1 Hel\n: 20 1 1  world\n: 10 1 1 lo", "Hello world"},
      {": 0 1 1 Hel\n: 20 1 1 world\n: 10 1 1 lo ", "Hello world"},
  };
  for (const Case& c : cases) {
    const json::Value transcript = build_usdx_transcript(parse(kHeader + c.body));
    EXPECT_EQ(transcript.find("segments")->as_array().at(0).find("text")->as_string(), c.text)
        << c.body;
  }
}

// A text without notes is still a valid song: the list is empty, not null, and the missing
// language reads "Unknown".
TEST(UsdxTranscript, SongWithoutNotesHasNoSegments) {
  EXPECT_EQ(transcript_of(kHeader), R"({"language":"Unknown","segments":[],"source":"usdx"})");
}

}  // namespace
}  // namespace quill::core
