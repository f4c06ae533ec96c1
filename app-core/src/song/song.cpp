#include "song/song.hpp"

#include <array>
#include <cmath>

#include "json/fields.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

constexpr std::array<std::string_view, 4> kTranscriptSourceNames = {"Lyrics", "Generated", "Usdx",
                                                                    "Lrc"};

using json::Presence;

constexpr std::array<json::Field, 5> kUsdxFields = {{
    {"txt_path", Presence::Required},
    {"audio", Presence::Required},
    {"vocals", Presence::Defaulted},
    {"instrumental", Presence::Defaulted},
    {"video", Presence::Defaulted},
}};

// album_art_path and language are Optional: absent keys are allowed, but the array form must
// hold their elements.
constexpr std::array<json::Field, 18> kSongFields = {{
    {"path", Presence::Required},
    {"file_hash", Presence::Required},
    {"title", Presence::Required},
    {"artist", Presence::Required},
    {"album", Presence::Required},
    {"duration_secs", Presence::Required},
    {"album_art_path", Presence::Optional},
    {"is_analyzed", Presence::Required},
    {"language", Presence::Optional},
    {"transcript_source", Presence::Defaulted},
    {"key", Presence::Defaulted},
    {"override_key", Presence::Defaulted},
    {"tempo", Presence::Defaulted},
    {"key_offset", Presence::Defaulted},
    {"is_video", Presence::Required},
    {"usdx", Presence::Defaulted},
    {"origin", Presence::Defaulted},
    {"no_stems", Presence::Defaulted},
}};

std::optional<std::string> read_optional_text(json::Decoder& d) {
  return json::read_optional(d, json::read_text);
}

std::optional<std::filesystem::path> read_optional_path(json::Decoder& d) {
  return json::read_optional(d, json::read_path);
}

}  // namespace

std::string_view transcript_source_name(TranscriptSource source) noexcept {
  return kTranscriptSourceNames[static_cast<std::size_t>(source)];
}

void normalize_song(Song& song) noexcept {
  if (!std::isfinite(song.duration_secs)) song.duration_secs = 0.0;
  if (!std::isfinite(song.tempo)) song.tempo = 1.0;
}

void encode_usdx_bundle(json::Encoder& out, const UsdxBundle& bundle) {
  out.begin_object();
  out.key("txt_path");
  out.path(bundle.txt_path);
  out.key("audio");
  out.path(bundle.audio);
  out.key("vocals");
  out.optional_path(bundle.vocals);
  out.key("instrumental");
  out.optional_path(bundle.instrumental);
  out.key("video");
  out.optional_path(bundle.video);
  out.end_object();
}

UsdxBundle decode_usdx_bundle(json::Decoder& in) {
  UsdxBundle bundle;
  json::read_record(in, json::RecordShape{"UsdxBundle", kUsdxFields},
                    [&](std::size_t i, json::Decoder& d) {
                      switch (i) {
                        case 0:
                          bundle.txt_path = json::read_path(d);
                          break;
                        case 1:
                          bundle.audio = json::read_path(d);
                          break;
                        case 2:
                          bundle.vocals = read_optional_path(d);
                          break;
                        case 3:
                          bundle.instrumental = read_optional_path(d);
                          break;
                        case 4:
                          bundle.video = read_optional_path(d);
                          break;
                      }
                    });
  return bundle;
}

void encode_song(json::Encoder& out, const Song& song) {
  out.begin_object();
  out.key("path");
  out.path(song.path);
  out.key("file_hash");
  out.string(song.file_hash);
  out.key("title");
  out.string(song.title);
  out.key("artist");
  out.string(song.artist);
  out.key("album");
  out.string(song.album);
  out.key("duration_secs");
  out.f64(song.duration_secs);
  out.key("album_art_path");
  out.optional_path(song.album_art_path);
  out.key("is_analyzed");
  out.boolean(song.is_analyzed);
  out.key("language");
  out.optional_string(song.language);
  out.key("transcript_source");
  if (song.transcript_source) {
    out.string(transcript_source_name(*song.transcript_source));
  } else {
    out.null();
  }
  out.key("key");
  out.optional_string(song.key);
  out.key("override_key");
  out.optional_string(song.override_key);
  out.key("tempo");
  out.f64(song.tempo);
  out.key("key_offset");
  out.i64(song.key_offset);
  out.key("is_video");
  out.boolean(song.is_video);
  out.key("usdx");
  if (song.usdx) {
    encode_usdx_bundle(out, *song.usdx);
  } else {
    out.null();
  }
  out.key("origin");
  encode_song_origin(out, song.origin);
  out.key("no_stems");
  out.boolean(song.no_stems);
  out.end_object();
}

Song decode_song(json::Decoder& in) {
  Song song;
  json::read_record(
      in, json::RecordShape{"Song", kSongFields}, [&](std::size_t i, json::Decoder& d) {
        switch (i) {
          case 0:
            song.path = json::read_path(d);
            break;
          case 1:
            song.file_hash = json::read_text(d);
            break;
          case 2:
            song.title = json::read_text(d);
            break;
          case 3:
            song.artist = json::read_text(d);
            break;
          case 4:
            song.album = json::read_text(d);
            break;
          case 5:
            song.duration_secs = json::read_f64(d);
            break;
          case 6:
            song.album_art_path = read_optional_path(d);
            break;
          case 7:
            song.is_analyzed = json::read_bool(d);
            break;
          case 8:
            song.language = read_optional_text(d);
            break;
          case 9:
            song.transcript_source = json::read_optional(d, [](json::Decoder& e) {
              return json::read_unit_enum<TranscriptSource>(e, kTranscriptSourceNames);
            });
            break;
          case 10:
            song.key = read_optional_text(d);
            break;
          case 11:
            song.override_key = read_optional_text(d);
            break;
          case 12:
            song.tempo = json::read_f64(d);
            break;
          case 13:
            song.key_offset = json::read_i32(d);
            break;
          case 14:
            song.is_video = json::read_bool(d);
            break;
          case 15:
            song.usdx = json::read_optional(d, decode_usdx_bundle);
            break;
          case 16:
            song.origin = decode_song_origin(d);
            break;
          case 17:
            song.no_stems = json::read_bool(d);
            break;
        }
      });
  return song;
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
