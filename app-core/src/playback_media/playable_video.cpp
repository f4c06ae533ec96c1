#include "playback_media/playable_video.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "ffmpeg/ffmpeg_run.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "library_db/records/song_records.hpp"
#include "paths/directories.hpp"
#include "platform/held_temporary.hpp"
#include "playback_media/song_state.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// "<file hash>.<pid>.tmp.mp4", the temporary of a transcode, held while ffmpeg writes it.
bool is_transcode_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp.mp4";
  if (name.size() < 34 + kSuffix.size() || !name.ends_with(kSuffix) ||
      !is_file_hash(name.substr(0, 32)) || name[32] != '.') {
    return false;
  }
  const std::string_view pid = name.substr(33, name.size() - 33 - kSuffix.size());
  return !pid.empty() && pid.find_first_not_of("0123456789") == std::string_view::npos;
}

constexpr std::chrono::milliseconds kPollInterval{150};
constexpr std::string_view kBundleVideoEntry = "video.mp4";

// The songs whose playable copy is being made, process-wide.
struct VideosInProgress {
  std::mutex mutex;
  std::set<std::string, std::less<>> hashes;
};

VideosInProgress& videos_in_progress() {
  static VideosInProgress in_progress;
  return in_progress;
}

bool has_bundle_video(const Song& song) {
  try {
    return find_manifest_entry(read_bundle_manifest(song.path).manifest, kBundleVideoEntry) !=
           nullptr;
  } catch (const CoreError&) {
    return false;  // an unreadable bundle is passed over
  }
}

bool is_playable_as_is(const fs::path& video) {
  std::string extension = video.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".mp4" || extension == ".m4v";
}

fs::path source_video(const Song& song, const fs::path& cache_dir,
                      SourceProviderLoader load_source) {
  fs::path media = song.path;
  if (song.origin.is_remote()) {
    const std::unique_ptr<SourceProvider> source = load_source();
    if (!source) throw CoreError::message("no active library source");
    media = source->download_source(song, cache_dir);
  }
  return song.is_video ? media : *song.usdx->video;
}

// Makes the playable copy `target` of `source` through the temporary file
// "<hash>.<process id>.tmp.mp4" beside it, which replaces `target` only once ffmpeg succeeded.
// Throws CoreError: "Invalid playable video path", the I/O error of the folder or the rename,
// and the run's error (the temporary file is removed then). Any thread.
void transcode_playable_video(const fs::path& target, std::string_view file_hash,
                              const fs::path& source) {
  if (!is_file_hash(file_hash)) throw CoreError::message("invalid file hash");
  const fs::path folder = target.parent_path();
  if (folder.empty()) throw CoreError::message("Invalid playable video path");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CoreError::io(ec);
  // What transcodes killed while ffmpeg wrote left here goes now.
  remove_stale_temporaries(folder, is_transcode_temporary);
  // Held while ffmpeg writes into it; removed by its destructor on any failure.
  HeldTemporary temporary = HeldTemporary::create(
      folder / (std::string(file_hash) + "." + std::to_string(::getpid()) + ".tmp.mp4"));
  run_ffmpeg(playable_video_job(source, temporary.path()));
  fs::remove(target, ec);
  temporary.rename_to(target);
}

}  // namespace

std::optional<std::string> ensure_playable_source_video(std::string_view file_hash,
                                                        SourceProviderLoader load_source,
                                                        std::chrono::milliseconds patience) {
  std::optional<Song> song;
  try {
    song = get_song_by_hash(file_hash);
  } catch (const CoreError&) {
  }
  if (!song) throw CoreError::message("Song not found");
  if (!song->is_video && !(song->usdx && song->usdx->video)) return std::nullopt;
  if (is_bundle_song(*song) && has_bundle_video(*song)) {
    return bundle_locator(song->file_hash, kBundleVideoEntry);
  }
  const fs::path cache_dir = ensure_songs_cache_dir();
  const fs::path source = source_video(*song, cache_dir, load_source);
  if (is_playable_as_is(source)) return display_path(source);

  const fs::path copy = playable_video_path(cache_dir, song->file_hash);
  if (path_exists(copy)) return display_path(copy);

  VideosInProgress& in_progress = videos_in_progress();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    bool ours = false;
    {
      std::lock_guard lock(in_progress.mutex);
      ours = in_progress.hashes.emplace(song->file_hash).second;
    }
    if (ours) {
      try {
        // Another caller may have finished between our look and our claim.
        if (!path_exists(copy)) transcode_playable_video(copy, song->file_hash, source);
      } catch (...) {
        std::lock_guard lock(in_progress.mutex);
        in_progress.hashes.erase(song->file_hash);
        throw;
      }
      std::lock_guard lock(in_progress.mutex);
      in_progress.hashes.erase(song->file_hash);
      return display_path(copy);
    }
    if (path_exists(copy)) return display_path(copy);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw CoreError::message(
          "the playable video of this song is still being made; try again later");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace quill::core
