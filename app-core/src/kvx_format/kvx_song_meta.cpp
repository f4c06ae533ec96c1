/*
 * Carries song metadata into and out of a bundle's manifest. One table, kMeta, drives both
 * encoding and decoding, so the two cannot disagree on keys or order. For export a Song is copied
 * into a KvxSongMeta and that is encoded as a JSON value; decoding fills the same struct.
 */
#include "kvx_format/kvx_song_meta.hpp"

#include <array>
#include <string_view>

#include "json/record.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// The order here is also that of the array form, so moving a field changes what an existing array
// means. A new field needs a member in the struct, an entry here and a line in
// bundle_meta_from_song.
constexpr auto kMeta =
    json::record("KvxSongMeta",  //
                 json::field("title", P::Required, &KvxSongMeta::title),
                 json::field("artist", P::Required, &KvxSongMeta::artist),
                 json::field("album", P::Required, &KvxSongMeta::album),
                 json::field("duration_secs", P::Required, &KvxSongMeta::duration_secs),
                 json::field("is_analyzed", P::Defaulted, &KvxSongMeta::is_analyzed),
                 json::field("language", P::Defaulted, &KvxSongMeta::language),
                 json::field("transcript_source", P::Defaulted, &KvxSongMeta::transcript_source,
                             json::codec::unit_enum<TranscriptSource>(kTranscriptSourceNames)),
                 json::field("key", P::Defaulted, &KvxSongMeta::key),
                 json::field("override_key", P::Defaulted, &KvxSongMeta::override_key),
                 json::field("tempo", P::Defaulted, &KvxSongMeta::tempo),
                 json::field("key_offset", P::Defaulted, &KvxSongMeta::key_offset),
                 json::field("is_video", P::Defaulted, &KvxSongMeta::is_video),
                 json::field("no_stems", P::Defaulted, &KvxSongMeta::no_stems));

// All 13 keys in declaration order, absent values as null. Cannot fail.
void encode_kvx_song_meta(json::Encoder& out, const KvxSongMeta& meta) {
  kMeta.write(out, meta);
}

}  // namespace

KvxSongMeta decode_kvx_song_meta(json::Decoder& in) {
  return kMeta.read(in);
}

KvxSongMeta bundle_meta_from_song(const Song& song) {
  // A field left out here would silently take the struct's default: without its line, is_analyzed
  // would be true whatever the song says.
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
  // Gives a value rather than text, so that it fits Manifest::metadata directly.
  return json::encode_value([&](json::Encoder& e) { encode_kvx_song_meta(e, meta); });
}

}  // namespace quill::core
