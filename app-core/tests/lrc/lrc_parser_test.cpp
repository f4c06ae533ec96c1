/*
 * Checks the LRC parser with tables of inputs and expected results. The text of a single stamp
 * goes straight to parse_lrc_timestamp and is compared as seconds, while whole lyrics go through
 * parse_lrc, whose segments and timed words are flattened by render into one string, so that
 * texts, order and times are compared at once. The remaining tests cover the error thrown when no
 * timed line is found and the JSON form of a segment. No state is shared between the tests.
 */
#include "lrc/lrc_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/format.hpp"
#include "json/writer.hpp"

namespace quill::core {
namespace {

// "text@start-end{word@start-end|...}" per segment, segments joined by "; ".
std::string render(const std::vector<LrcSegment>& segments) {
  // The separator goes in when out already holds something. That works even after a segment with
  // empty text, because its "@" and times still fill out.
  std::string out;
  for (const LrcSegment& segment : segments) {
    if (!out.empty()) out += "; ";
    out += segment.text + "@" + json::format_f64(segment.start) + "-" +
           json::format_f64(segment.end) + "{";
    for (std::size_t i = 0; i < segment.words.size(); ++i) {
      const LrcWord& word = segment.words[i];
      if (i > 0) out += "|";
      out += word.word + "@" + json::format_f64(word.start) + "-" + json::format_f64(word.end);
    }
    out += "}";
  }
  return out;
}

// The text between the brackets of a stamp, and its time in seconds, or nullopt when the stamp
// must be refused.
struct StampCase {
  std::string inside;
  std::optional<double> seconds;
};

TEST(LrcTimestamp, ReadsMinutesSecondsAndFractions) {
  // Digits after a second colon are a fraction, so "5", "50" and "500" all give half a second, and
  // 01:02:03 is 1 * 60 + 2 + 0.03 = 62.03. The minutes may have an exponent or a minus sign: 1e1
  // gives 10 * 60 = 600, and -1:30 gives -60 + 30 = -30.
  const std::vector<StampCase> cases = {
      {"00:12.34", 12.34},
      {"00:12:5", 12.5},
      {"00:12:50", 12.5},
      {"00:12:500", 12.5},
      {"00:12:25", 12.25},
      {"00:12:", 12.0},
      {"00:12", 12.0},
      {"00:12.3456", 12.3456},
      {"01:02:03", 62.03},  // no hour field
      {" 00:12.34 ", 12.34},
      {"1e1:0", 600.0},
      {"-1:30", -30.0},
      {"1:02:03.45", std::nullopt},
      {"00:12,34", std::nullopt},
      {"00", std::nullopt},
      {"ab:cd", std::nullopt},
      {"00:12:+5", std::nullopt},
      {"00:inf", std::nullopt},
      {"", std::nullopt},
  };
  for (const StampCase& c : cases) {
    // The comparison is exact, without a tolerance, and a refused stamp is not equal to one at 0
    // seconds.
    EXPECT_EQ(parse_lrc_timestamp(c.inside), c.seconds) << c.inside;
  }
}

struct ParseCase {
  const char* name;
  std::string lrc;
  std::string expected;
};

TEST(LrcParser, TimesLinesAndWords) {
  // A line ends at the next later start, or four seconds after its own when none follows. Word
  // stamps are absolute: in the line repeated at 1 and 10 seconds, Hello stays at 2.0-3.0 in both
  // copies, and the second Intro starts at 10.0 with its end raised from 2.0 to 10.0. Offsets are
  // in milliseconds and leave earlier lines alone: 1000 moves c from 5.0 to 6.0, and with it the
  // end of the line before.
  const std::vector<ParseCase> cases = {
      {"single line lasts four seconds", "[00:12.34]Hello", "Hello@12.34-16.34{Hello@12.34-16.34}"},
      {"closing space inside the stamp", "[00:12.34 ]a", "a@12.34-16.34{a@12.34-16.34}"},
      {"a stamp must start with a digit", "[ 00:12.34]a\n[00:01.00]b", "b@1.0-5.0{b@1.0-5.0}"},
      {"unclosed tag is text", "[00:01.00][00:02.00", "[00:02.00@1.0-5.0{[00:02.00@1.0-5.0}"},
      {"line without a valid stamp is dropped", "[00:12,34]x\n[00]y\n[00:03]z",
       "z@3.0-7.0{z@3.0-7.0}"},
      {"chorus repeats once per stamp", "[00:10.00][00:50.00]Chorus",
       "Chorus@10.0-50.0{Chorus@10.0-50.0}; Chorus@50.0-54.0{Chorus@50.0-54.0}"},
      {"a bare stamp ends the line before it", "[00:05.00]One\n[00:07.50]\n[00:20.00]Two",
       "One@5.0-7.5{One@5.0-7.5}; Two@20.0-24.0{Two@20.0-24.0}"},
      {"equal starts do not end each other", "[00:05.00]A\n[00:05.00]B\n[00:09.00]C",
       "A@5.0-9.0{A@5.0-9.0}; B@5.0-9.0{B@5.0-9.0}; C@9.0-13.0{C@9.0-13.0}"},
      {"sorted by start", "[00:09.00]late\n[00:01.00]early",
       "early@1.0-9.0{early@1.0-9.0}; late@9.0-13.0{late@9.0-13.0}"},
      {"positive offset is later", "[offset:500]\n[00:01.00]a", "a@1.5-5.5{a@1.5-5.5}"},
      {"negative offset", "[offset:-750]\n[00:01.00]a", "a@0.25-4.25{a@0.25-4.25}"},
      {"start never below zero", "[offset:-5000]\n[00:01.00]a", "a@0.0-4.0{a@0.0-4.0}"},
      {"offset tag in any case with blanks", "[Offset: +250 ]\n[00:01.00]a",
       "a@1.25-5.25{a@1.25-5.25}"},
      {"offset name must stand alone", "[ offset:250]\n[00:01.00]a", "a@1.0-5.0{a@1.0-5.0}"},
      {"offset applies to its whole line", "[00:01.00][offset:500]a", "a@1.5-5.5{a@1.5-5.5}"},
      {"unreadable offset changes nothing", "[offset:500]\n[offset:x]\n[00:01.00]a",
       "a@1.5-5.5{a@1.5-5.5}"},
      {"metadata tags produce nothing",
       "[ar:Someone]\n[ti:Song]\n[length:03:20]\n[00:01.00][ar:x]a", "a@1.0-5.0{a@1.0-5.0}"},
      {"word stamps, the last closing the last word",
       "[00:01.00]<00:01.00>Hel <00:01.50>lo world <00:02.00>",
       "Hel lo world@1.0-5.0{Hel@1.0-1.5|lo world@1.5-2.0}"},
      {"a stamp between words is a pause", "[00:01.00]<00:01.00>a <00:01.50> <00:03.00>b",
       "a b@1.0-5.0{a@1.0-1.5|b@3.0-5.0}"},
      {"text before the first word stamp starts with the line", "[00:01.00]Intro <00:02.00>Hello",
       "Intro Hello@1.0-5.0{Intro@1.0-2.0|Hello@2.0-5.0}"},
      {"... with each copy of a repeated line",
       "[00:01.00][00:10.00]Intro <00:02.00>Hello <00:03.00>",
       "Intro Hello@1.0-10.0{Intro@1.0-2.0|Hello@2.0-3.0}; "
       "Intro Hello@10.0-14.0{Intro@10.0-10.0|Hello@2.0-3.0}"},
      {"angle brackets without a stamp stay text", "[00:01.00]I <3 you <b>",
       "I <3 you <b>@1.0-5.0{I <3 you <b>@1.0-5.0}"},
      {"a stamp going backwards gives an empty word", "[00:01.00]<00:02.00>a <00:01.50>b",
       "a b@1.0-5.0{a@2.0-2.0|b@1.5-5.0}"},
      {"words move with their own line's offset",
       "[00:01.00]<00:01.00>a <00:01.50>b\n[offset:1000]\n[00:05.00]c",
       "a b@1.0-6.0{a@1.0-1.5|b@1.5-6.0}; c@6.0-10.0{c@6.0-10.0}"},
      {"lone carriage returns do not break lines", "[00:01.00]a\r[00:02.00]b",
       "a\r[00:02.00]b@1.0-5.0{a\r[00:02.00]b@1.0-5.0}"},
      {"CR LF lines, last without line feed", "[00:01.00]a\r\n[00:02.00]b",
       "a@1.0-2.0{a@1.0-2.0}; b@2.0-6.0{b@2.0-6.0}"},
      {"inner spacing is kept", "  [00:01.00]  two  spaces  ",
       "two  spaces@1.0-5.0{two  spaces@1.0-5.0}"},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(render(parse_lrc(c.lrc)), c.expected) << c.name;
  }
}

TEST(LrcParser, RefusesTextWithoutTimedLines) {
  for (const std::string lrc : {"", "\n\n", "[ar:x]\n[ti:y]", "[00:01.00]\n[00:02.00]  ",
                                "plain words", "[offset:100]words"}) {
    try {
      parse_lrc(lrc);
      // ADD_FAILURE lets the loop go on to the remaining inputs, where FAIL would leave the test
      // at once.
      ADD_FAILURE() << "accepted: " << lrc;
    } catch (const CoreError& error) {
      EXPECT_STREQ(error.what(), "No timestamped lyric lines found in the provided LRC");
    }
  }
}

TEST(LrcParser, SegmentJsonKeepsKeysInByteOrder) {
  // No stamp closes b, so it ends with its line, at 1.0 + 4 = 5.0.
  const std::vector<LrcSegment> segments = parse_lrc("[00:01.00]<00:01.00>a <00:01.50>b");
  EXPECT_EQ(json::to_text(lrc_segment_to_value(segments.at(0))),
            R"({"end":5.0,"start":1.0,"text":"a b","words":[{"end":1.5,"start":1.0,"word":"a"},)"
            R"({"end":5.0,"start":1.5,"word":"b"}]})");
}

}  // namespace
}  // namespace quill::core
