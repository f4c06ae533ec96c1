// Fuzz target for the LRC parser.
//
// For every input, parse_lrc either refuses it with its one message or gives segments that
// keep the parser's promises: sorted by start, every time finite and not negative, every
// segment ending after it starts and holding at least one word, every word non-empty, trimmed
// and not ending before it starts. For UTF-8 input (all the lyrics commands and sidecar files
// hand over) their JSON text parses back too. Anything else aborts.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "lrc/lrc_parser.hpp"
#include "text/white_space.hpp"

namespace core = quill::core;

namespace {

constexpr std::size_t kMaxInput = 4096;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "lrc_parser_fuzz: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool valid_time(double t) {
  return std::isfinite(t) && t >= 0;
}

void check(const std::vector<core::LrcSegment>& segments, bool utf8) {
  if (segments.empty()) fail("no segments and no error");
  double previous = 0;
  for (const core::LrcSegment& segment : segments) {
    if (!valid_time(segment.start) || !valid_time(segment.end)) fail("bad segment time");
    if (segment.start < previous) fail("segments out of order");
    previous = segment.start;
    // Below 2^52 seconds an added 4 s or a later boundary is always representable.
    if (segment.end < segment.start || (segment.start < 1e15 && segment.end <= segment.start)) {
      fail("segment does not end after it starts", segment.text);
    }
    if (segment.words.empty()) fail("segment without words", segment.text);
    for (const core::LrcWord& word : segment.words) {
      if (word.word.empty()) fail("empty word", segment.text);
      if (core::trim_unicode_white_space(word.word) != word.word) fail("untrimmed word", word.word);
      if (!valid_time(word.start) || !valid_time(word.end) || word.end < word.start) {
        fail("bad word time", word.word);
      }
    }
    if (!utf8) continue;
    const std::string text = quill::json::to_text(core::lrc_segment_to_value(segment));
    try {
      quill::json::parse(text);
    } catch (const quill::json::Error& error) {
      fail("segment JSON does not parse", text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<core::LrcSegment> segments;
  try {
    segments = core::parse_lrc(input);
  } catch (const core::CoreError& error) {
    if (std::string_view(error.what()) != "No timestamped lyric lines found in the provided LRC") {
      fail("unexpected error", error.what());
    }
    return 0;
  }
  check(segments, quill::core::is_valid_utf8(input));
  return 0;
}
