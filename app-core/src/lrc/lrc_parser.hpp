#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "json/writer.hpp"

// LRC lyrics, plain ("[mm:ss.xx]line") and enhanced (word stamps "<mm:ss.xx>" inside a line),
// read into timed lines. Pure functions of their input: any thread.
namespace quill::core {

// One timed word or word group: never empty, no white space at either end; 0 <= start <= end.
struct LrcWord {
  std::string word;
  double start = 0;
  double end = 0;

  friend bool operator==(const LrcWord&, const LrcWord&) = default;
};

// One timed line: 0 <= start < end; at least one word (an untimed line is one whole-line word).
struct LrcSegment {
  std::string text;
  double start = 0;
  double end = 0;
  std::vector<LrcWord> words;

  friend bool operator==(const LrcSegment&, const LrcSegment&) = default;
};

// The seconds of one stamp, given the text between its brackets: "mm:ss", "mm:ss.fff" (any
// number of fraction digits) or "mm:ss:ff" (the third field is a decimal fraction: "5", "50"
// and "500" are all half a second). There is no hour field. None when the text is no stamp.
std::optional<double> parse_lrc_timestamp(std::string_view inside);

// The timed lines of an LRC text, sorted by start (equal starts keep text order). A line with
// several stamps is repeated once per stamp. A line ends where the next later line or bare
// stamp begins, or 4 s after its start when nothing follows. "[offset:+N]" (milliseconds)
// moves the stamps of its own line and of every later line N ms later. Throws CoreError
// "No timestamped lyric lines found in the provided LRC" when no line with text has a stamp;
// everything else that does not fit is dropped quietly.
std::vector<LrcSegment> parse_lrc(std::string_view text);

// {"text", "start", "end", "words": [{"word", "start", "end"}]}; times in seconds. As a value
// the keys stand in byte order.
void encode_lrc_segment(json::Encoder& out, const LrcSegment& segment);
json::Value lrc_segment_to_value(const LrcSegment& segment);

}  // namespace quill::core
