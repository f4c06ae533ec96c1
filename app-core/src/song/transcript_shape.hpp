#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"

namespace quill::core {

// One element of a transcript's `segments`, of which only the text is taken.
struct Segment {
  std::string text;  // absent: empty

  friend bool operator==(const Segment&, const Segment&) = default;
};

// The segment texts of a transcript file, what realigning its song needs of it. Every other
// key of the file is passed over.
struct TranscriptShape {
  std::vector<Segment> segments;  // absent: empty

  friend bool operator==(const TranscriptShape&, const TranscriptShape&) = default;
};

// The whole text of a transcript file; throws json::Error.
TranscriptShape read_transcript_shape(std::string_view text);

}  // namespace quill::core
