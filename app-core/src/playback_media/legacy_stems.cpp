/*
 * Brings a song's cached files into a playable state before playback. Under the song's transform
 * lock, upgrade_legacy_stems converts old OGG stems where nothing newer exists, then has
 * restore_shifted_files render a missing key or tempo variant.
 */
#include "playback_media/legacy_stems.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "playback_media/shifts.hpp"
#include "playback_media/song_locks.hpp"
#include "playback_media/song_state.hpp"
#include "playback_media/stem_render.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

void ogg_to_mp3(const fs::path& input, const fs::path& output) {
  render_audio_file(input, output, 1.0,
                    [&](const fs::path& temporary) { return ogg_to_mp3_job(input, temporary); });
}

void ensure_mp3_stems(const fs::path& cache_dir, std::string_view file_hash) {
  if (plain_mp3_stems(cache_dir, file_hash).both_exist()) return;
  // A shifted pair is enough to return, and this must be asked before the OGG check, which would
  // throw for a song that has only variants left.
  if (has_shifted_stem_pair(cache_dir, file_hash)) return;
  const StemPair ogg = legacy_ogg_stems(cache_dir, file_hash);
  if (!ogg.both_exist()) throw CoreError::message("No stems found (neither mp3 nor ogg)");

  log_info("Converting legacy OGG stems to MP3 for " + std::string(file_hash));
  const StemPair mp3 = plain_mp3_stems(cache_dir, file_hash);
  run_both([&] { ogg_to_mp3(ogg.instrumental, mp3.instrumental); }, "instrumental conversion",
           [&] { ogg_to_mp3(ogg.vocals, mp3.vocals); }, "vocals conversion");
  // Only now that both MP3 stems exist may the OGG ones go.
  std::error_code ignored;
  // A file that can't be deleted is left behind without an error. Later calls return at the first
  // check while the MP3 pair exists, so they do not try again.
  fs::remove(ogg.instrumental, ignored);
  fs::remove(ogg.vocals, ignored);
}

}  // namespace

void upgrade_legacy_stems(std::string_view file_hash) {
  // Taken before the record is read, and held through the restore below, which takes no lock
  // itself.
  const SongLocks::Guard guard = song_transform_locks().acquire(file_hash, kSongTransformPatience);
  const fs::path cache_dir = ensure_songs_cache_dir();
  std::optional<Song> song;
  try {
    song = get_song_by_hash(file_hash);
  } catch (const CoreError&) {
    // Upgraded from what the cache holds, like an unknown song.
  }
  if (song && song->usdx) return;
  if (!song || (!is_bundle_song(*song) && !song->no_stems)) ensure_mp3_stems(cache_dir, file_hash);
  // This comes last because rendering a variant may need the MP3 stems made just above.
  if (song) restore_shifted_files(cache_dir, *song);
}

}  // namespace quill::core
