/*
 * Changes the key or tempo a song is played at by rendering new audio files and recording the new
 * state in the library. The two public shift functions take the song's transform lock, read the
 * record, refuse UltraStar songs and pass a copy to shift_key_of or shift_tempo_of. Both render
 * from canonical stems in up to two passes, pitch first and tempo second, and send songs without
 * stems to a path of their own. The record is stored after rendering, so a failed render leaves
 * the library as it was.
 */
#include "playback_media/shifts.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "paths/directories.hpp"
#include "playback_media/audio_paths.hpp"
#include "playback_media/bundle_stems.hpp"
#include "playback_media/song_locks.hpp"
#include "playback_media/stem_render.hpp"
#include "playback_media/transcripts.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

Song look_up(std::string_view file_hash) {
  std::optional<Song> song = get_song_by_hash(file_hash);
  if (!song) throw CoreError::message("Song not found");
  return std::move(*song);
}

void store(const Song& song) {
  try {
    update_song(song.file_hash, song);
  } catch (const CoreError& error) {
    throw CoreError::message(error.what());
  }
}

// Twelve semitones double the frequency: 12 gives 2.0, -12 gives 0.5 and 3 gives about 1.189. The
// divisor has to be floating point, since 3 / 12 in integers would be 0.
double pitch_of_offset(std::int32_t semitones) {
  return std::pow(2.0, semitones / 12.0);
}

void render_stem_pair(const StemPair& source, const StemPair& target, double pitch, double tempo) {
  run_both([&] { rubberband_transcode(source.instrumental, target.instrumental, pitch, tempo); },
           "instrumental transform",
           [&] { rubberband_transcode(source.vocals, target.vocals, pitch, tempo); },
           "vocals transform");
}

// The stems that `key` is rendered at other tempos from. A key other than the detected one
// whose canonical pair is missing gets it rendered from the detected key's canonical stems at
// `pitch`, the factor between the two keys, so that the ratio and the file name always agree.
StemPair canonical_source(const fs::path& cache_dir, const Song& song, std::string_view key,
                          double pitch) {
  StemPair pair = canonical_stems(cache_dir, song.file_hash, key);
  if (pair.both_exist()) return pair;
  // The detected key is never rendered: its stems come from the analysis, and
  // resolve_canonical_stems also accepts plain MP3 or OGG files for it.
  if (song.key == key) return resolve_canonical_stems(cache_dir, song, key);
  if (!song.key) throw CoreError::message("No source key available");
  render_stem_pair(resolve_canonical_stems(cache_dir, song, *song.key), pair, pitch, 1.0);
  return pair;
}

ShiftResult shift_song_without_stems(const fs::path& cache_dir, Song song, const std::string& key,
                                     std::int32_t offset, double tempo) {
  // Back to the original state, so there is nothing to render; the original media plays. The tempo
  // transcripts go as well, because they are timed for other speeds.
  if (offset == 0 && tempo == 1.0) {
    song.override_key.reset();
    song.key_offset = 0;
    song.tempo = 1.0;
    remove_tempo_transcripts(cache_dir, song.file_hash);
    store(song);
    return {song.key.value_or(key), 1.0};
  }
  // A song without stems has one rendered file, kept under the instrumental name of the variant;
  // the vocals name stays unused.
  const fs::path rendered = variant_stems(cache_dir, song.file_hash, key, tempo).instrumental;
  if (!path_exists(rendered)) {
    rubberband_transcode(materialize_original_media(song, cache_dir), rendered,
                         pitch_of_offset(offset), tempo);
  }
  // Written even when the audio was already rendered, so the lyrics' timing follows the chosen
  // tempo.
  if (tempo != 1.0) write_tempo_transcript(cache_dir, song.file_hash, key, tempo);
  if (song.key && *song.key != key) {
    song.override_key = key;
  } else {
    song.override_key.reset();
  }
  song.key_offset = offset;
  song.tempo = tempo;
  store(song);
  return {key, tempo};
}

// The key shift once the song is looked up and checked; the caller holds the song's lock.
ShiftResult shift_key_of(const fs::path& cache_dir, Song song, const std::string& key, double pitch,
                         std::int32_t offset) {
  // A key change keeps the tempo the song already has.
  const double tempo = normalized_tempo(song.tempo);
  if (song.no_stems)
    return shift_song_without_stems(cache_dir, std::move(song), key, offset, tempo);

  if (song.key == key && tempo == 1.0) {
    song.override_key.reset();
    song.key_offset = 0;
    song.tempo = 1.0;
    store(song);
    return {key, 1.0};
  }
  const StemPair variant = variant_stems(cache_dir, song.file_hash, key, tempo);
  if (!variant.both_exist()) {
    extract_bundle_stems(song, cache_dir);
    const StemPair source = canonical_source(cache_dir, song, key, pitch);
    // For +2 semitones at tempo 0.8, canonical_source first makes sure of a pair pitched by about
    // 1.122 at tempo 1.0, and this pass then changes only the speed. At tempo 1.0 the first pass
    // is all that is needed.
    if (tempo != 1.0) render_stem_pair(source, variant, 1.0, tempo);
  }
  if (song.key == key) {
    song.override_key.reset();
  } else {
    song.override_key = key;
  }
  song.key_offset = offset;
  song.tempo = tempo;
  store(song);
  return {key, tempo};
}

ShiftResult shift_tempo_of(const fs::path& cache_dir, Song song, double requested) {
  const double tempo = normalized_tempo(requested);
  // Kept as a copy because the song may be moved from, or its override reset, before the key is
  // last used.
  const std::optional<std::string> key = effective_key(song);
  if (song.no_stems) {
    if (!key) throw CoreError::message("Key detection still in progress; try again shortly");
    // Read before the call, since the order in which arguments are evaluated is not fixed and the
    // song is moved in the same call.
    const std::int32_t offset = song.key_offset;
    return shift_song_without_stems(cache_dir, std::move(song), *key, offset, tempo);
  }
  if (!key) throw CoreError::message("No key available (re-analyze first)");
  const bool canonical_target = song.key == key && tempo == 1.0;
  // An override equal to the detected key says nothing new, so it is dropped on the return to the
  // canonical state. One that names another key stays.
  const auto clear_detected_override = [&] {
    if (song.override_key && song.override_key == song.key) song.override_key.reset();
  };

  // A pair already on disk is reused, and only the record changes.
  if (variant_stems(cache_dir, song.file_hash, *key, tempo).both_exist()) {
    song.tempo = tempo;
    if (canonical_target) clear_detected_override();
    store(song);
    return {*key, tempo};
  }
  if (canonical_target) {
    // Nothing to render: the analysis' own stems play. Without them on disk the song stays at
    // 1.0 all the same.
    song.tempo = 1.0;
    clear_detected_override();
    store(song);
    return {*key, 1.0};
  }
  // This must come before canonical_source, which looks for stems in the cache and not inside a
  // bundle.
  extract_bundle_stems(song, cache_dir);
  // The pitch comes from the stored offset, and matters only if the canonical pair of a key other
  // than the detected one has to be rendered again.
  const StemPair source = canonical_source(cache_dir, song, *key, pitch_of_offset(song.key_offset));
  if (tempo != 1.0) {
    render_stem_pair(source, variant_stems(cache_dir, song.file_hash, *key, tempo), 1.0, tempo);
    write_tempo_transcript(cache_dir, song.file_hash, *key, tempo);
  }
  song.tempo = tempo;
  store(song);
  return {*key, tempo};
}

}  // namespace

// pitch_ratio is used only when stems of the target key have to be rendered. For a song without
// stems the factor is worked out from key_offset instead, so callers must pass two values that
// agree: an offset of 12 goes with a ratio of 2.0.
ShiftResult shift_song_key(std::string_view file_hash, std::string_view key, double pitch_ratio,
                           std::int32_t key_offset) {
  // Locked before the lookup, so that another shift of this song can't change the record between
  // reading and storing it.
  const SongLocks::Guard guard = song_transform_locks().acquire(file_hash, kSongTransformPatience);
  Song song = look_up(file_hash);
  if (song.usdx) throw CoreError::message("Key shift is not supported for USDX songs");
  const fs::path cache_dir = ensure_songs_cache_dir();
  const std::string target(trim_unicode_white_space(key));
  if (target.empty()) throw CoreError::message("target key cannot be empty");
  return shift_key_of(cache_dir, std::move(song), target, pitch_ratio, key_offset);
}

ShiftResult shift_song_tempo(std::string_view file_hash, double tempo) {
  const SongLocks::Guard guard = song_transform_locks().acquire(file_hash, kSongTransformPatience);
  Song song = look_up(file_hash);
  if (song.usdx) throw CoreError::message("Tempo shift is not supported for USDX songs");
  const fs::path cache_dir = ensure_songs_cache_dir();
  return shift_tempo_of(cache_dir, std::move(song), tempo);
}

// Takes no lock, so the caller must already hold the song's transform lock. It repeats the shift
// the record describes, with the stored key, offset and tempo, when the files for it are gone.
void restore_shifted_files(const fs::path& cache_dir, const Song& song) {
  if (song.usdx || is_canonical_state(song) || !effective_key(song)) return;
  const std::string key = *effective_key(song);
  const double tempo = normalized_tempo(song.tempo);
  const StemPair variant = variant_stems(cache_dir, song.file_hash, key, tempo);
  if (song.no_stems) {
    // The test for a real shift matters: with offset 0 and tempo 1.0 the call would clear the
    // stored override instead of rendering anything.
    if ((song.key_offset != 0 || tempo != 1.0) && !path_exists(variant.instrumental)) {
      shift_song_without_stems(cache_dir, song, key, song.key_offset, tempo);
    }
    return;
  }
  // Without a detected key there is nothing to render another key from.
  if (song.key && !variant.both_exist()) {
    shift_key_of(cache_dir, song, key, pitch_of_offset(song.key_offset), song.key_offset);
  }
}

StemPair resolve_canonical_stems(const fs::path& cache_dir, const Song& song,
                                 std::string_view key) {
  StemPair canonical = canonical_stems(cache_dir, song.file_hash, key);
  if (canonical.both_exist()) return canonical;
  // Plain MP3 and OGG stems carry no key in their lookup, so they can stand in only for the
  // detected key. For another key they would play at the wrong pitch.
  if (song.key == key) {
    StemPair plain = plain_mp3_stems(cache_dir, song.file_hash);
    if (plain.both_exist()) return plain;
    StemPair ogg = legacy_ogg_stems(cache_dir, song.file_hash);
    if (ogg.both_exist()) return ogg;
  }
  throw CoreError::message("Canonical stems for key '" + std::string(key) +
                           "' not found. Generate/reaalyze canonical stems first.");
}

}  // namespace quill::core
