#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "song/song.hpp"

namespace quill::core {

// The song metadata inside a bundle's manifest. Field order is fixed: it is the order of the
// array form. The defaults are those a reader gives to absent keys.
struct KvxSongMeta {
  std::string title;
  std::string artist;
  std::string album;
  double duration_secs = 0.0;
  bool is_analyzed = true;
  std::optional<std::string> language;
  std::optional<TranscriptSource> transcript_source;
  std::optional<std::string> key;
  std::optional<std::string> override_key;
  double tempo = 1.0;
  std::int32_t key_offset = 0;
  bool is_video = false;
  bool no_stems = false;

  friend bool operator==(const KvxSongMeta&, const KvxSongMeta&) = default;
};

// An object (unknown keys skipped, a repeated key refused) or an array of at most 13 values;
// title, artist, album and duration_secs are required, the rest take the defaults above.
KvxSongMeta decode_kvx_song_meta(json::Decoder& in);

// The 13 fields copied from the song's fields of the same names.
KvxSongMeta bundle_meta_from_song(const Song& song);
// The metadata as a JSON value: an object with all 13 keys (ascending order, as values keep
// them), absent values as null.
json::Value write_bundle_song_meta(const KvxSongMeta& meta);

}  // namespace quill::core
