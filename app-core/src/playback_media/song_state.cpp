/*
 * Turns a song's stored key and tempo into the state it plays in, and into the cache paths of its
 * stem pairs. The pair builders rest on each other: the canonical pair is the variant at tempo
 * 1.0, and the OGG pair is the plain MP3 pair with its extensions replaced.
 */
#include "playback_media/song_state.hpp"

#include <cmath>
#include <system_error>

#include "cache/song_cache_files.hpp"
#include "kvx_format/bundle_reader.hpp"

namespace quill::core {

namespace fs = std::filesystem;

double normalized_tempo(double tempo) noexcept {
  if (!std::isfinite(tempo) || tempo <= 0.0) return 1.0;
  // 1.26 becomes 12.6, then 13, then 1.3; 1.04 ends as exactly 1.0, which is why callers can
  // compare the result with == 1.0.
  return std::round(tempo * 10.0) / 10.0;
}

const std::optional<std::string>& effective_key(const Song& song) noexcept {
  return song.override_key ? song.override_key : song.key;
}

bool is_canonical_state(const Song& song) noexcept {
  // An override equal to the detected key still counts as canonical; a song without a detected key
  // never does.
  return song.key && effective_key(song) == song.key && normalized_tempo(song.tempo) == 1.0;
}

bool is_bundle_song(const Song& song) {
  return is_kvx_path(song.path);
}

std::string bundle_locator(std::string_view file_hash, std::string_view entry_name) {
  std::string out = "kvx://";
  out.append(file_hash).append("/").append(entry_name);
  return out;
}

bool StemPair::both_exist() const {
  return path_exists(instrumental) && path_exists(vocals);
}

StemPair plain_mp3_stems(const fs::path& dir, std::string_view file_hash) {
  return {instrumental_mp3_path(dir, file_hash), vocals_mp3_path(dir, file_hash)};
}

StemPair legacy_ogg_stems(const fs::path& dir, std::string_view file_hash) {
  // The MP3 builders check the hash; the OGG names differ only in their extension.
  StemPair pair = plain_mp3_stems(dir, file_hash);
  pair.instrumental.replace_extension(".ogg");
  pair.vocals.replace_extension(".ogg");
  return pair;
}

StemPair variant_stems(const fs::path& dir, std::string_view file_hash, std::string_view key,
                       double tempo) {
  return {shifted_instrumental_path(dir, file_hash, key, tempo),
          shifted_vocals_path(dir, file_hash, key, tempo)};
}

StemPair canonical_stems(const fs::path& dir, std::string_view file_hash, std::string_view key) {
  return variant_stems(dir, file_hash, key, 1.0);
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace quill::core
