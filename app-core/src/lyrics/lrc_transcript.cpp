/*
 * Wraps timed lyric lines in a transcript record and stores transcripts as JSON files.
 * lrc_to_transcript fills a local record and encodes it through one table; write_transcript_json
 * takes a JSON value as it is, so the caller joins the two steps.
 */
#include "lyrics/lrc_transcript.hpp"

#include "cache/song_cache_files.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// The transcript written for timed lyrics. Only written, as a value.
struct LrcTranscript {
  std::optional<std::string> key;
  std::optional<std::string> language;
  bool no_stems = false;
  std::vector<LrcSegment> segments;
  double tempo = 1.0;
};

// Segments go through the LRC parser's own encoder, so their form is decided there. "source" is a
// constant of the table with no member behind it.
constexpr auto kLrcTranscript =
    json::record("LrcTranscript",  //
                 json::field("key", P::Optional, &LrcTranscript::key),
                 json::field("language", P::Optional, &LrcTranscript::language),
                 json::field("no_stems", P::Required, &LrcTranscript::no_stems),
                 json::field("segments", P::Required, &LrcTranscript::segments,
                             json::codec::writer<LrcSegment>(encode_lrc_segment)),
                 json::constant("source", P::Required, "lrc"),
                 json::field("tempo", P::Required, &LrcTranscript::tempo));

}  // namespace

json::Value lrc_to_transcript(const std::vector<LrcSegment>& segments,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& key, bool no_stems) {
  // tempo is not set here and keeps its default of 1.0.
  const LrcTranscript transcript{
      .key = key, .language = language, .no_stems = no_stems, .segments = segments};
  return json::encode_value([&](json::Encoder& out) { kLrcTranscript.write(out, transcript); });
}

void write_transcript_json(const std::filesystem::path& songs_cache_dir, std::string_view file_hash,
                           const json::Value& transcript) {
  // Both arguments are complete before the write begins, so a rejected hash touches no file.
  write_file_atomically(transcript_path(songs_cache_dir, file_hash),
                        json::to_text(transcript, json::Layout::Pretty));
}

}  // namespace quill::core
