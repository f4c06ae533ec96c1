#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "playback_media/song_state.hpp"
#include "song/song.hpp"

namespace quill::core {

// Key and tempo shifts of a song: both stems rendered in the requested key and at the
// requested tempo as MP3 files of the songs cache, then the song's new state (override key,
// key offset, tempo) stored in the library. Keys are always rendered from the canonical stems
// of the song's detected key, and tempos from the canonical pair of the key they play in, never
// from another variant; every rendered file is kept and reused. A song without stems is
// rendered as a whole, from its original media, into the variant instrumental file.

// What a song plays in after a shift.
struct ShiftResult {
  std::string key;
  double tempo = 1.0;

  friend bool operator==(const ShiftResult&, const ShiftResult&) = default;
};

// How long a shift waits for another transform of the same song before it gives up.
inline constexpr std::chrono::minutes kSongTransformPatience{30};

// Shifts the song to `key` (white space around it ignored); `pitch_ratio` is the frequency
// factor from the detected key to it (2^(key_offset / 12)). Throws CoreError: the lookup's
// error, "Song not found", "Key shift is not supported for USDX songs", "target key cannot be
// empty", "No source key available" (no detected key to render from), the canonical-stems
// error, the bundle's, the render's, or the text of a failed store. Any thread; holds the
// song's transform lock throughout.
ShiftResult shift_song_key(std::string_view file_hash, std::string_view key, double pitch_ratio,
                           std::int32_t key_offset);

// Shifts the song to `tempo` (normalised) in the key it plays in, and writes the tempo's
// transcript copy. Throws CoreError: the lookup's error, "Song not found", "Tempo shift is not
// supported for USDX songs", "Key detection still in progress; try again shortly" (a song
// without stems and without a key), "No key available (re-analyze first)", and the errors of
// the renders, the transcript and the store. Any thread; holds the song's transform lock.
ShiftResult shift_song_tempo(std::string_view file_hash, double tempo);

// Makes sure that a song in a shifted state has the files of that state, rendering them again
// when they are missing (a cleared cache), so that it never plays in the original key by
// mistake. Nothing for an UltraStar song, a song in its canonical state or one without a key
// to render from. Throws the errors of the key shift. The caller holds the song's transform
// lock.
void restore_shifted_files(const std::filesystem::path& cache_dir, const Song& song);

// The canonical stems of `key`: its pair at tempo 1.0, or for the detected key also the plain
// MP3 or the legacy OGG stems. Throws CoreError "Canonical stems for key '<key>' not found.
// Generate/reaalyze canonical stems first." Reads the disk only.
StemPair resolve_canonical_stems(const std::filesystem::path& cache_dir, const Song& song,
                                 std::string_view key);

}  // namespace quill::core
