/*
 * Checks the reader that takes only the segment texts from a transcript. Accepted samples are
 * compared as plain lists of texts, refused ones by the full error message with its line and
 * column. Both the object and the array form are covered.
 */
#include "song/transcript_shape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/song_fixtures.hpp"

namespace quill::core {
namespace {

using test::error_text;

// Keeps order and empty texts, so a segment that was dropped or moved shows up in the comparison.
std::vector<std::string> texts(const TranscriptShape& shape) {
  std::vector<std::string> out;
  for (const Segment& segment : shape.segments) out.push_back(segment.text);
  return out;
}

TEST(TranscriptShape, TakesTheSegmentTextsOfAnyTranscript) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // A segment without a text yields an empty string and keeps its place: three segments with only
  // the second one filled give "", "kept", "".
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"language":"en"})", {}},
      // A whole transcript: everything but the segment texts is passed over.
      {R"({"language":"en","source":"generated","segments":[{"start":0.5,"end":2,"text":" One ",)"
       R"("words":[{"word":"One","start":0.5,"end":1,"score":0.9}]},{"text":"Two","extra":{}}],)"
       R"("key":"Am","tempo":1.0,"later":[null,{"a":[]}]})",
       {" One ", "Two"}},
      {R"({"segments":[{"start":1},{"text":"kept"},{}]})", {"", "kept", ""}},
      // Array forms: of the transcript, and of a segment (its one element is the text).
      {R"([[{"text":"a"},["b"],[]]])", {"a", "b", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts(read_transcript_shape(c.text)), c.expected) << c.text;
  }
}

TEST(TranscriptShape, RefusesWhatIsNoTranscript) {
  // For a bad scalar the column is that of its last character: in {"segments":null} the null fills
  // columns 13 to 16, so 16 is reported. A misplaced map is reported before its brace, at the
  // colon in column 12. A duplicate field is reported at the end of its second key.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"segments":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {R"({"segments":{}})", "invalid type: map, expected a sequence at line 1 column 12"},
      {R"({"segments":[7]})",
       "invalid type: integer `7`, expected struct Segment at line 1 column 14"},
      {R"({"segments":[{"text":null}]})",
       "invalid type: null, expected a string at line 1 column 25"},
      {R"({"segments":[{"text":"a","text":"b"}]})", "duplicate field `text` at line 1 column 31"},
      {R"({"segments":[],"segments":[]})", "duplicate field `segments` at line 1 column 25"},
      {R"({"segments":[["a","b"]]})", "trailing characters at line 1 column 19"},
      {"\"text\"",
       "invalid type: string \"text\", expected struct TranscriptShape at line 1 column 6"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(error_text([&] { read_transcript_shape(text); }), error) << text;
  }
}

}  // namespace
}  // namespace quill::core
