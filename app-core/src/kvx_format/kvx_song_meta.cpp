#include "kvx_format/kvx_song_meta.hpp"

#include <array>
#include <string_view>

#include "json/fields.hpp"

namespace quill::core {

namespace {

using json::Presence;

constexpr std::array<json::Field, 13> kMetaFields = {{
    {"title", Presence::Required},
    {"artist", Presence::Required},
    {"album", Presence::Required},
    {"duration_secs", Presence::Required},
    {"is_analyzed", Presence::Defaulted},
    {"language", Presence::Defaulted},
    {"transcript_source", Presence::Defaulted},
    {"key", Presence::Defaulted},
    {"override_key", Presence::Defaulted},
    {"tempo", Presence::Defaulted},
    {"key_offset", Presence::Defaulted},
    {"is_video", Presence::Defaulted},
    {"no_stems", Presence::Defaulted},
}};

const std::array<std::string_view, 4> kTranscriptSourceNames = {
    transcript_source_name(TranscriptSource::Lyrics),
    transcript_source_name(TranscriptSource::Generated),
    transcript_source_name(TranscriptSource::Usdx),
    transcript_source_name(TranscriptSource::Lrc),
};

std::optional<std::string> read_optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

}  // namespace

void encode_kvx_song_meta(json::Encoder& out, const KvxSongMeta& meta) {
  out.begin_object();
  out.key("title");
  out.string(meta.title);
  out.key("artist");
  out.string(meta.artist);
  out.key("album");
  out.string(meta.album);
  out.key("duration_secs");
  out.f64(meta.duration_secs);
  out.key("is_analyzed");
  out.boolean(meta.is_analyzed);
  out.key("language");
  out.optional_string(meta.language);
  out.key("transcript_source");
  if (meta.transcript_source) {
    out.string(transcript_source_name(*meta.transcript_source));
  } else {
    out.null();
  }
  out.key("key");
  out.optional_string(meta.key);
  out.key("override_key");
  out.optional_string(meta.override_key);
  out.key("tempo");
  out.f64(meta.tempo);
  out.key("key_offset");
  out.i64(meta.key_offset);
  out.key("is_video");
  out.boolean(meta.is_video);
  out.key("no_stems");
  out.boolean(meta.no_stems);
  out.end_object();
}

KvxSongMeta decode_kvx_song_meta(json::Decoder& in) {
  KvxSongMeta meta;
  json::read_record(
      in, json::RecordShape{"KvxSongMeta", kMetaFields}, [&](std::size_t field, json::Decoder& d) {
        switch (field) {
          case 0:
            meta.title = json::read_text(d);
            break;
          case 1:
            meta.artist = json::read_text(d);
            break;
          case 2:
            meta.album = json::read_text(d);
            break;
          case 3:
            meta.duration_secs = json::read_f64(d);
            break;
          case 4:
            meta.is_analyzed = json::read_bool(d);
            break;
          case 5:
            meta.language = read_optional_text(d);
            break;
          case 6:
            meta.transcript_source = json::read_optional(d, [](json::Decoder& e) {
              return json::read_unit_enum<TranscriptSource>(e, kTranscriptSourceNames);
            });
            break;
          case 7:
            meta.key = read_optional_text(d);
            break;
          case 8:
            meta.override_key = read_optional_text(d);
            break;
          case 9:
            meta.tempo = json::read_f64(d);
            break;
          case 10:
            meta.key_offset = json::read_i32(d);
            break;
          case 11:
            meta.is_video = json::read_bool(d);
            break;
          default:
            meta.no_stems = json::read_bool(d);
            break;
        }
      });
  return meta;
}

KvxSongMeta bundle_meta_from_song(const Song& song) {
  return KvxSongMeta{
      .title = song.title,
      .artist = song.artist,
      .album = song.album,
      .duration_secs = song.duration_secs,
      .is_analyzed = song.is_analyzed,
      .language = song.language,
      .transcript_source = song.transcript_source,
      .key = song.key,
      .override_key = song.override_key,
      .tempo = song.tempo,
      .key_offset = song.key_offset,
      .is_video = song.is_video,
      .no_stems = song.no_stems,
  };
}

json::Value write_bundle_song_meta(const KvxSongMeta& meta) {
  return json::encode_value([&](json::Encoder& e) { encode_kvx_song_meta(e, meta); });
}

}  // namespace quill::core
