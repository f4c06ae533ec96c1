/*
 * Takes the segment texts out of a transcript's JSON text, using one record table nested in
 * another.
 */
#include "song/transcript_shape.hpp"

#include "json/record.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

constexpr auto kSegment =
    json::record("Segment", json::field("text", P::Defaulted, &Segment::text));

// kSegment reads each element of the list, so it has to be defined above this table.
constexpr auto kTranscriptShape = json::record(
    "TranscriptShape", json::field("segments", P::Defaulted, &TranscriptShape::segments, kSegment));

TranscriptShape decode_transcript_shape(json::Decoder& in) {
  return kTranscriptShape.read(in);
}

}  // namespace

TranscriptShape read_transcript_shape(std::string_view text) {
  return json::decode_text(text, decode_transcript_shape);
}

}  // namespace quill::core
