/*
 * Turns a bundle file into a library song, or gives up with an error before anything is cached.
 * The manifest is read and verified first, then its metadata is decoded and held against the
 * entries it lists. Only when these checks have passed is the whole bundle file hashed and the
 * cover stored. JSON errors are rethrown as CoreError, while a CoreError from the cover merely
 * leaves the song without one.
 */
#include "kvx_format/song_from_bundle.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "kvx_format/kvx_song_meta.hpp"
#include "media/cover.hpp"
#include "media/file_hash.hpp"

namespace quill::core {

namespace {

// The view borrows the vector's memory, so the vector must outlive it and stay unchanged
// meanwhile.
std::string_view as_text(const std::vector<std::byte>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A bundle describes its song at the recorded key and speed.
bool is_base_metadata(const KvxSongMeta& meta) {
  // The finite test is needed beside the sign test, because positive infinity would pass `>= 0.0`.
  return std::isfinite(meta.duration_secs) && meta.duration_secs >= 0.0 && meta.tempo == 1.0 &&
         !meta.override_key && meta.key_offset == 0;
}

bool has_matching_audio(const KvxSongMeta& meta, const std::vector<ManifestEntry>& entries) {
  // The count must be exactly one: "audio.mp3" next to "audio.ogg" fails just as no audio entry
  // does.
  if (meta.no_stems) return count_entries_with_prefix(entries, "audio.") == 1;
  return count_entries_with_prefix(entries, "instrumental.") == 1 &&
         count_entries_with_prefix(entries, "vocals.") == 1;
}

}  // namespace

Song song_from_bundle(const std::filesystem::path& bundle_path,
                      const std::filesystem::path& songs_cache_dir) {
  const Bundle bundle = read_bundle_manifest(bundle_path);
  verify_bundle(bundle);

  KvxSongMeta meta;
  try {
    meta = json::decode_value(bundle.manifest.metadata, decode_kvx_song_meta);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  if (!is_base_metadata(meta)) throw CoreError::message("kvx: invalid base song metadata");
  if (!has_matching_audio(meta, bundle.manifest.entries)) {
    throw CoreError::message("kvx: audio entries do not match the metadata");
  }
  if (meta.is_video && find_manifest_entry(bundle.manifest, "video.mp4") == nullptr) {
    throw CoreError::message("kvx: video metadata requires video.mp4");
  }
  if (meta.is_analyzed) {
    // The transcript is read and parsed only to prove it well formed; the parsed value is dropped.
    const std::vector<std::byte> transcript = read_bundle_entry(bundle, "transcript.json");
    try {
      json::parse(as_text(transcript));
    } catch (const json::Error& error) {
      throw CoreError::json(error);
    }
  }

  std::string file_hash = compute_file_hash(bundle_path);
  std::optional<std::filesystem::path> cover = cover_from_bundle(bundle, songs_cache_dir);
  // Text fields are moved out of `meta`, so it must not be used for them afterwards. The fixed key
  // and tempo values equal what is_base_metadata has already required.
  Song song{
      .path = bundle_path,
      .file_hash = std::move(file_hash),
      .title = std::move(meta.title),
      .artist = std::move(meta.artist),
      .album = std::move(meta.album),
      .duration_secs = meta.duration_secs,
      .album_art_path = std::move(cover),
      .is_analyzed = meta.is_analyzed,
      .language = std::move(meta.language),
      .transcript_source = meta.transcript_source,
      .key = std::move(meta.key),
      .override_key = std::nullopt,
      .tempo = 1.0,
      .key_offset = 0,
      .is_video = meta.is_video,
      .usdx = std::nullopt,
      .origin = SongOrigin::LocalFile{},
      .no_stems = meta.no_stems,
  };
  normalize_song(song);
  return song;
}

std::optional<std::filesystem::path> cover_from_bundle(
    const Bundle& bundle, const std::filesystem::path& songs_cache_dir) {
  const std::vector<ManifestEntry>& entries = bundle.manifest.entries;
  const auto cover = std::find_if(entries.begin(), entries.end(), [](const ManifestEntry& entry) {
    return entry.name.starts_with("cover.");
  });
  if (cover == entries.end()) return std::nullopt;
  // A cover is a nicety: a bundle whose cover cannot be had is still a song.
  try {
    // The temporary vector lives until the end of this full expression, so the view into it stays
    // valid throughout store_cover.
    return store_cover(songs_cache_dir, as_text(read_bundle_entry(bundle, cover->name)));
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

}  // namespace quill::core
