/*
 * Reads the descriptive keys of a transcript file, either as a whole header from the songs cache
 * or as the stems flag alone from text the caller holds. Both go through a constant record table
 * and the text decoder. They differ on bad input: the header read turns a json::Error into none,
 * while the probe lets it through to its caller.
 */
#include "song/transcript_header.hpp"

#include <array>

#include "blake3/blake3.hpp"
#include "common/utf8.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// No key is required, so a transcript of `{}` still gives a header, with tempo 1.0 and no_stems
// false.
constexpr auto kTranscriptMeta =
    json::record("TranscriptMeta",  //
                 json::field("source", P::Defaulted, &TranscriptMeta::source),
                 json::field("language", P::Defaulted, &TranscriptMeta::language),
                 json::field("key", P::Defaulted, &TranscriptMeta::key),
                 json::field("tempo", P::Defaulted, &TranscriptMeta::tempo),
                 json::field("no_stems", P::Defaulted, &TranscriptMeta::no_stems));

constexpr auto kProbe =
    json::record("NoStemsProbe", json::field("no_stems", P::Defaulted, &NoStemsProbe::no_stems));

// "lyrics", "usdx" and "lrc" (exactly); anything else, and none, is Generated.
TranscriptSource transcript_source_from_meta(const std::optional<std::string>& source) noexcept {
  // The comparisons are case-sensitive: "LRC" matches none of them and ends as Generated.
  if (!source) return TranscriptSource::Generated;
  if (*source == "lyrics") return TranscriptSource::Lyrics;
  if (*source == "usdx") return TranscriptSource::Usdx;
  if (*source == "lrc") return TranscriptSource::Lrc;
  return TranscriptSource::Generated;
}

TranscriptMeta decode_transcript_meta(json::Decoder& in) {
  return kTranscriptMeta.read(in);
}

NoStemsProbe decode_no_stems_probe(json::Decoder& in) {
  return kProbe.read(in);
}

}  // namespace

NoStemsProbe read_no_stems_probe(std::string_view text) {
  return json::decode_text(text, decode_no_stems_probe);
}

std::optional<TranscriptHeader> read_transcript_meta(const std::filesystem::path& songs_dir,
                                                     std::string_view file_hash) {
  // Tested before the name is built, because the text goes into the path unchanged.
  if (!is_file_hash(file_hash)) return std::nullopt;
  std::string name(file_hash);
  name.append("_transcript.json");
  const std::optional<std::string> text = read_file(songs_dir / name);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  TranscriptMeta meta;
  // Only json::Error becomes none; another exception, such as std::bad_alloc, still reaches the
  // caller.
  try {
    meta = json::decode_text(*text, decode_transcript_meta);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  // The source is only read, not moved, as it leaves here as an enum value instead of text.
  return TranscriptHeader{
      .language = std::move(meta.language),
      .key = std::move(meta.key),
      .tempo = meta.tempo,
      .no_stems = meta.no_stems,
      .transcript_source = transcript_source_from_meta(meta.source),
  };
}

}  // namespace quill::core
