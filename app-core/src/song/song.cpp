/*
 * Maps a song to and from JSON through one table, kSong, which serves both directions, so the keys
 * written and the keys read cannot drift apart. The text functions work on a payload's characters
 * and the value functions on a JSON value already in memory; both end in encode_song or
 * decode_song. normalize_song stands apart: none of the encoders or decoders calls it, so it has
 * to run before a song is written.
 */
#include "song/song.hpp"

#include <array>
#include <cmath>

#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// Names are matched by position: Usdx has the value 2 and kTranscriptSourceNames[2] is "Usdx".
// They differ from the lower-case texts kept in the songs table's own column.
constexpr auto kTranscriptSource = json::codec::unit_enum<TranscriptSource>(kTranscriptSourceNames);

constexpr auto kUsdxBundle =
    json::record("UsdxBundle",  //
                 json::field("txt_path", P::Required, &UsdxBundle::txt_path),
                 json::field("audio", P::Required, &UsdxBundle::audio),
                 json::field("vocals", P::Defaulted, &UsdxBundle::vocals),
                 json::field("instrumental", P::Defaulted, &UsdxBundle::instrumental),
                 json::field("video", P::Defaulted, &UsdxBundle::video));

// album_art_path and language are Optional: absent keys are allowed, but the array form must
// hold their elements.
constexpr auto kSong = json::record(
    "Song",  //
    json::field("path", P::Required, &Song::path),
    json::field("file_hash", P::Required, &Song::file_hash),
    json::field("title", P::Required, &Song::title),
    json::field("artist", P::Required, &Song::artist),
    json::field("album", P::Required, &Song::album),
    json::field("duration_secs", P::Required, &Song::duration_secs),
    json::field("album_art_path", P::Optional, &Song::album_art_path),
    json::field("is_analyzed", P::Required, &Song::is_analyzed),
    json::field("language", P::Optional, &Song::language),
    json::field("transcript_source", P::Defaulted, &Song::transcript_source, kTranscriptSource),
    json::field("key", P::Defaulted, &Song::key),
    json::field("override_key", P::Defaulted, &Song::override_key),
    json::field("tempo", P::Defaulted, &Song::tempo),
    json::field("key_offset", P::Defaulted, &Song::key_offset),
    json::field("is_video", P::Required, &Song::is_video),
    json::field("usdx", P::Defaulted, &Song::usdx, kUsdxBundle),
    json::field("origin", P::Defaulted, &Song::origin,
                json::codec::with(encode_song_origin, decode_song_origin)),
    json::field("no_stems", P::Defaulted, &Song::no_stems));

}  // namespace

void normalize_song(Song& song) noexcept {
  // Catches NaN and both infinities. Finite numbers, even zero or negative ones, pass unchanged,
  // and a second call changes nothing.
  if (!std::isfinite(song.duration_secs)) song.duration_secs = 0.0;
  if (!std::isfinite(song.tempo)) song.tempo = 1.0;
}

// The song is written as given: a NaN duration is not repaired here and would give a payload that
// cannot be read back.
void encode_song(json::Encoder& out, const Song& song) {
  kSong.write(out, song);
}

Song decode_song(json::Decoder& in) {
  return kSong.read(in);
}

std::string write_song_json(const Song& song) {
  return json::encode_text([&](json::Encoder& out) { encode_song(out, song); });
}

json::Value song_to_value(const Song& song) {
  return json::encode_value([&](json::Encoder& out) { encode_song(out, song); });
}

Song read_song_json(std::string_view text) {
  return json::decode_text(text, decode_song);
}

Song song_from_value(const json::Value& value) {
  return json::decode_value(value, decode_song);
}

}  // namespace quill::core
