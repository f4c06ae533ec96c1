#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "song/song.hpp"

namespace quill::core {

// What a song's stored key and tempo mean for the files that play it. Pure functions of the
// song record and names in the songs cache; nothing touches the disk unless it says so.

// A finite tempo above 0 rounded to tenths, halves away from zero; anything else 1.0.
double normalized_tempo(double tempo) noexcept;
// The override key when present, else the detected key.
const std::optional<std::string>& effective_key(const Song& song) noexcept;
// A detected key, the effective key equal to it and the normalised tempo 1.0.
bool is_canonical_state(const Song& song) noexcept;
// The song's file is a bundle: extension "kvx" in any ASCII letter case.
bool is_bundle_song(const Song& song);

// "kvx://<hash>/<entry name>": a stored entry of a song's bundle, which the media server serves.
std::string bundle_locator(std::string_view file_hash, std::string_view entry_name);

// The two files of one stem pair.
struct StemPair {
  std::filesystem::path instrumental;
  std::filesystem::path vocals;

  bool both_exist() const;
  friend bool operator==(const StemPair&, const StemPair&) = default;
};

// Stem pairs of a song in the songs cache `dir`. A malformed file hash throws CoreError
// "invalid file hash" before any path is built.
StemPair plain_mp3_stems(const std::filesystem::path& dir, std::string_view file_hash);
StemPair legacy_ogg_stems(const std::filesystem::path& dir, std::string_view file_hash);
// The key and tempo variant; at tempo 1.0 it is the canonical pair of that key.
StemPair variant_stems(const std::filesystem::path& dir, std::string_view file_hash,
                       std::string_view key, double tempo);
StemPair canonical_stems(const std::filesystem::path& dir, std::string_view file_hash,
                         std::string_view key);

// The file system reports the path as existing (a folder counts); errors count as missing.
bool path_exists(const std::filesystem::path& path);

}  // namespace quill::core
