#include "song/transcript_header.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "blake3/blake3.hpp"
#include "json/error.hpp"
#include "json/fields.hpp"
#include "json/format.hpp"
#include "json/text_decoder.hpp"

namespace quill::core {

namespace {

constexpr std::array<json::Field, 5> kMetaFields = {{
    {"source", json::Presence::Defaulted},
    {"language", json::Presence::Defaulted},
    {"key", json::Presence::Defaulted},
    {"tempo", json::Presence::Defaulted},
    {"no_stems", json::Presence::Defaulted},
}};

constexpr std::array<json::Field, 1> kProbeFields = {{{"no_stems", json::Presence::Defaulted}}};

std::optional<std::string> read_optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace

TranscriptSource transcript_source_from_meta(const std::optional<std::string>& source) noexcept {
  if (!source) return TranscriptSource::Generated;
  if (*source == "lyrics") return TranscriptSource::Lyrics;
  if (*source == "usdx") return TranscriptSource::Usdx;
  if (*source == "lrc") return TranscriptSource::Lrc;
  return TranscriptSource::Generated;
}

TranscriptMeta decode_transcript_meta(json::Decoder& in) {
  TranscriptMeta meta;
  json::read_record(in, json::RecordShape{"TranscriptMeta", kMetaFields},
                    [&](std::size_t i, json::Decoder& d) {
                      switch (i) {
                        case 0:
                          meta.source = read_optional_text(d);
                          break;
                        case 1:
                          meta.language = read_optional_text(d);
                          break;
                        case 2:
                          meta.key = read_optional_text(d);
                          break;
                        case 3:
                          meta.tempo = json::read_f64(d);
                          break;
                        case 4:
                          meta.no_stems = json::read_bool(d);
                          break;
                      }
                    });
  return meta;
}

NoStemsProbe decode_no_stems_probe(json::Decoder& in) {
  NoStemsProbe probe;
  json::read_record(in, json::RecordShape{"NoStemsProbe", kProbeFields},
                    [&](std::size_t, json::Decoder& d) { probe.no_stems = json::read_bool(d); });
  return probe;
}

NoStemsProbe read_no_stems_probe(std::string_view text) {
  return json::decode_text(text, decode_no_stems_probe);
}

std::optional<TranscriptHeader> read_transcript_meta(const std::filesystem::path& songs_dir,
                                                     std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return std::nullopt;
  std::string name(file_hash);
  name.append("_transcript.json");
  const std::optional<std::string> text = read_whole_file(songs_dir / name);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  TranscriptMeta meta;
  try {
    meta = json::decode_text(*text, decode_transcript_meta);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  return TranscriptHeader{
      .language = std::move(meta.language),
      .key = std::move(meta.key),
      .tempo = meta.tempo,
      .no_stems = meta.no_stems,
      .transcript_source = transcript_source_from_meta(meta.source),
  };
}

}  // namespace quill::core
