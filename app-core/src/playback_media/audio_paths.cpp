/*
 * Settles which files a song is played from. get_audio_paths finds the cache folder and the song
 * record, then hands both to song_audio, which tries rendered variants, bundle entries, original
 * media and cached stems in an order that depends on the kind of song. When song_audio finds
 * nothing, the plain MP3 stem paths are the answer. Songs without stems go through
 * materialize_original_media, which may have to download the file first.
 */
#include "playback_media/audio_paths.hpp"

#include "core_error/core_error.hpp"
#include "json/record.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "playback_media/song_state.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

AudioPaths pair_of(const StemPair& pair) {
  return {display_path(pair.instrumental), display_path(pair.vocals)};
}

// Answers from the bundle's own entries, when it can be read and lists fitting ones.
std::optional<AudioPaths> bundle_audio(const Song& song) {
  std::optional<Bundle> bundle;
  try {
    bundle = read_bundle_manifest(song.path);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  // Both halves must be listed. A bundle with only one of them falls through to its "audio."
  // entry, so a lone stem never plays by itself.
  if (!song.no_stems) {
    const ManifestEntry* instrumental = first_entry_with_prefix(bundle->manifest, "instrumental.");
    const ManifestEntry* vocals = first_entry_with_prefix(bundle->manifest, "vocals.");
    if (instrumental && vocals) {
      return AudioPaths{bundle_locator(song.file_hash, instrumental->name),
                        bundle_locator(song.file_hash, vocals->name)};
    }
  }
  if (const ManifestEntry* audio = first_entry_with_prefix(bundle->manifest, "audio.")) {
    return AudioPaths{bundle_locator(song.file_hash, audio->name), std::nullopt};
  }
  return std::nullopt;
}

std::optional<AudioPaths> song_audio(const Song& song, const fs::path& cache_dir) {
  const std::optional<std::string>& key = effective_key(song);
  const double tempo = normalized_tempo(song.tempo);
  // Without an effective key a song never counts as shifted, whatever its tempo, because the
  // variant's file name is built from the key.
  const bool shifted = key && !is_canonical_state(song);

  if (is_bundle_song(song)) {
    if (shifted) {
      const StemPair variant = variant_stems(cache_dir, song.file_hash, *key, tempo);
      if (variant.both_exist()) return pair_of(variant);
    }
    // A bundle that can't be read or lists nothing fitting is not an error: the song goes on
    // through the cases below like any other.
    if (auto from_bundle = bundle_audio(song)) return from_bundle;
  }
  if (song.no_stems) {
    if (shifted) {
      const StemPair variant = variant_stems(cache_dir, song.file_hash, *key, tempo);
      if (path_exists(variant.instrumental)) {
        return AudioPaths{display_path(variant.instrumental), std::nullopt};
      }
    }
    // Reached too when the shifted rendering is missing, so the song then plays at its original
    // key and tempo instead of failing.
    return AudioPaths{display_path(materialize_original_media(song, cache_dir)), std::nullopt};
  }
  if (song.usdx) {
    const UsdxBundle& usdx = *song.usdx;
    // Each missing stem is replaced by the full mix, so a song with neither stem gets the same
    // file as instrumental and as vocals.
    return AudioPaths{display_path(usdx.instrumental.value_or(usdx.audio)),
                      display_path(usdx.vocals.value_or(usdx.audio))};
  }
  if (key) {
    if (is_canonical_state(song)) {
      const StemPair canonical = canonical_stems(cache_dir, song.file_hash, *song.key);
      if (canonical.both_exist()) return pair_of(canonical);
      const StemPair plain = plain_mp3_stems(cache_dir, song.file_hash);
      if (plain.both_exist()) return pair_of(plain);
    }
    const StemPair variant = variant_stems(cache_dir, song.file_hash, *key, tempo);
    if (variant.both_exist()) return pair_of(variant);
  }
  return std::nullopt;
}

constexpr auto kAudioPaths =
    json::record("AudioPaths",  //
                 json::field("instrumental", json::Presence::Required, &AudioPaths::instrumental),
                 json::field("vocals", json::Presence::Optional, &AudioPaths::vocals));

}  // namespace

void encode_audio_paths(json::Encoder& e, const AudioPaths& paths) {
  kAudioPaths.write(e, paths);
}

AudioPaths get_audio_paths(std::string_view file_hash) {
  fs::path cache_dir;
  try {
    cache_dir = ensure_songs_cache_dir();
  } catch (const CoreError&) {
    // Failing to prepare the folder does not end the call, since the paths can still be built
    // without it.
    cache_dir = songs_cache_dir();
  }
  std::optional<Song> song;
  try {
    song = get_song_by_hash(file_hash);
  } catch (const CoreError&) {
    // An unreadable library plays the default files, like an unknown song.
  }
  if (song) {
    if (auto paths = song_audio(*song, cache_dir)) return std::move(*paths);
  }
  // The caller's hash is used here because there may be no song record to take it from.
  return pair_of(plain_mp3_stems(cache_dir, file_hash));
}

fs::path materialize_original_media(const Song& song, const fs::path& cache_dir,
                                    SourceProviderLoader load_source) {
  if (!song.origin.is_remote()) return song.path;
  std::unique_ptr<SourceProvider> source;
  try {
    source = load_source();
  } catch (const CoreError&) {
    // From here on, each failure to get the remote file ends in the song's own path; only a failed
    // download is logged.
    return song.path;
  }
  if (!source) return song.path;
  try {
    return source->download_source(song, cache_dir);
  } catch (const CoreError& error) {
    log_warn(std::string("[playback] Failed to materialize original media: ") + error.what());
    return song.path;
  }
}

}  // namespace quill::core
