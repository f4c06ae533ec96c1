/*
 * Packs one library song into a single bundle file in a chosen folder. The song is looked up by
 * its hash, its audio and companion files are gathered, and everything is written to a temporary
 * that gets its final name as the last step, so a failed write leaves no bundle under that name.
 * The sources are checked before the destination is touched: a song whose audio is missing fails
 * without creating the folder.
 */
#include "kvx_format/bundle_export.hpp"

#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "kvx_format/bundle_writer.hpp"
#include "kvx_format/kvx_song_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "media/file_hash.hpp"
#include "paths/directories.hpp"
#include "platform/held_temporary.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
  std::error_code error;
  // This overload reports through error instead of throwing, and a path that cannot be examined
  // counts as absent.
  return fs::exists(path, error);
}

// The first stem pair of which both files are in the songs cache: the key-labelled MP3s at the
// original tempo, the plain MP3s, then the older OGGs.
std::optional<std::pair<fs::path, fs::path>> stem_pair(const fs::path& dir, const Song& song) {
  std::vector<std::pair<fs::path, fs::path>> candidates;
  // The key is part of what selects these files, so a song without one skips this candidate.
  if (song.key) {
    candidates.emplace_back(shifted_instrumental_path(dir, song.file_hash, *song.key, 1.0),
                            shifted_vocals_path(dir, song.file_hash, *song.key, 1.0));
  }
  candidates.emplace_back(instrumental_mp3_path(dir, song.file_hash),
                          vocals_mp3_path(dir, song.file_hash));
  candidates.emplace_back(dir / (song.file_hash + "_instrumental.ogg"),
                          dir / (song.file_hash + "_vocals.ogg"));
  for (auto& pair : candidates) {
    // Both halves must come from the same candidate: an instrumental MP3 without its vocals MP3 is
    // passed over in favour of a complete OGG pair.
    if (present(pair.first) && present(pair.second)) return std::move(pair);
  }
  return std::nullopt;
}

std::vector<BundleSource> gather_sources(const fs::path& dir, const Song& song) {
  std::vector<BundleSource> sources;
  if (song.no_stems) {
    // The file may have changed since it was recorded in the library. The bundle is written under
    // the recorded hash, so other content must not go in under it.
    if (compute_file_hash(song.path) != song.file_hash) {
      throw CoreError::message("audio file hash does not match the library record");
    }
    sources.push_back({bundle_entry_name("audio", song.path), song.path});
  } else {
    const auto stems = stem_pair(dir, song);
    if (!stems) {
      throw CoreError::message("original stems are missing; re-analyze before creating a bundle");
    }
    sources.push_back({bundle_entry_name("instrumental", stems->first), stems->first});
    sources.push_back({bundle_entry_name("vocals", stems->second), stems->second});
  }
  if (song.album_art_path && present(*song.album_art_path)) {
    // The entry is named cover.jpg whatever the source file is called.
    sources.push_back({"cover.jpg", *song.album_art_path});
  }
  // A companion file that is absent is left out and does not fail the export, unlike missing
  // audio.
  const auto optional_source = [&](std::string name, fs::path path) {
    if (present(path)) sources.push_back({std::move(name), std::move(path)});
  };
  optional_source("transcript.json", transcript_path(dir, song.file_hash));
  optional_source("lyrics.json", lyrics_path(dir, song.file_hash));
  optional_source("video.mp4", playable_video_path(dir, song.file_hash));
  return sources;
}

std::string random_part() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // Both bounds are inclusive, hence the minus one: indexes run from 0 to 35. Six picks give about
  // 2.2 billion combinations, so repeated exports of one song are very unlikely to share a name.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string part;
  for (int i = 0; i < 6; ++i) part.push_back(kAlphabet[pick(device)]);
  return part;
}

// "<bundle name>.kvx.part", the temporary of an export, held by every export while it writes.
bool is_export_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".kvx.part";
  // Strictly longer, so a file named just .kvx.part does not match.
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

std::string bundle_file_name(const Song& song) {
  std::string name;
  // Slugs a and b give a_b, an empty slug is dropped along with its underscore, and two empty ones
  // fall back to song. The random part and the extension follow.
  for (const std::string& slug : {bundle_file_slug(song.artist), bundle_file_slug(song.title)}) {
    if (slug.empty()) continue;
    if (!name.empty()) name += '_';
    name += slug;
  }
  if (name.empty()) name = "song";
  return name + "_" + random_part() + ".kvx";
}

}  // namespace

fs::path export_song_bundle(std::string_view file_hash, const fs::path& dest_dir) {
  const std::optional<Song> song = get_song_by_hash(file_hash);
  if (!song) throw CoreError::message("song not found");
  const fs::path dir = ensure_songs_cache_dir();
  const std::vector<BundleSource> sources = gather_sources(dir, *song);

  // A bundle carries the song as it was recorded: the user's key and tempo choices stay home.
  KvxSongMeta meta = bundle_meta_from_song(*song);
  // meta is separate from the song record, so these resets do not alter the library.
  meta.override_key.reset();
  meta.tempo = 1.0;
  meta.key_offset = 0;
  const json::Value metadata = write_bundle_song_meta(meta);

  std::error_code error;
  // A folder that already exists is not an error.
  fs::create_directories(dest_dir, error);
  if (error) throw CoreError::io(error);
  // Built once, since each call draws a new random part. The temporary's name derives from it:
  // a_b_x1y2z3.kvx becomes a_b_x1y2z3.kvx.part, the ending that is_export_temporary looks for.
  const fs::path bundle = dest_dir / bundle_file_name(*song);
  // What exports killed while they wrote left in this folder goes now.
  remove_stale_temporaries(dest_dir, is_export_temporary);
  // Removed by its destructor when the write or the rename fails.
  HeldTemporary part = HeldTemporary::create(fs::path(bundle).replace_extension("kvx.part"));
  write_bundle(part.path(), file_hash, metadata, sources);
  // Temporary and bundle share a folder, so this renames within one directory, and only after
  // write_bundle has returned without throwing.
  part.rename_to(bundle);
  return bundle;
}

}  // namespace quill::core
