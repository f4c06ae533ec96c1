#include "media/probe_media.hpp"

#include <cmath>
#include <utility>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "media/audio_tags.hpp"
#include "media/cover.hpp"
#include "media/ffmpeg_probe.hpp"
#include "media/utf8_lossy.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

std::string title_from_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "Unknown";
  std::string stem = name.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return "Unknown";
  return stem;
}

namespace detail {

MediaProbe probe_media_with(const std::filesystem::path& path, bool is_video,
                            const std::filesystem::path& songs_cache_dir,
                            const std::filesystem::path& ffmpeg, const OpenedAudioFile* opened) {
  RawProbe raw;
  if (is_video) {
    UniqueFd file;
    try {
      file = open_regular_file(path);
    } catch (const CoreError& error) {
      throw CoreError::message("failed reading " + path_display(path) + ": " + error.what());
    }
    raw = probe_video(ffmpeg, path, file.get());
    raw.picture = video_first_frame(ffmpeg, file.get());
  } else {
    raw = opened != nullptr ? read_audio_tags(path, *opened) : read_audio_tags(path);
  }

  MediaProbe probe;
  probe.title = raw.title.empty() ? title_from_file_name(path) : std::move(raw.title);
  probe.artist = raw.artist.empty() ? "Unknown Artist" : std::move(raw.artist);
  probe.album = raw.album.empty() ? "Unknown Album" : std::move(raw.album);
  // "Duration: 1e400:00:00" reads as infinity; a song never carries a length it cannot store.
  probe.duration_secs = std::isfinite(raw.duration_secs) ? raw.duration_secs : 0.0;
  if (raw.picture) {
    try {
      probe.album_art_path = store_cover(songs_cache_dir, *raw.picture);
    } catch (const CoreError&) {
      // The tags are good without a cover; a later probe tries the write again.
    }
  }
  return probe;
}

}  // namespace detail

MediaProbe probe_media(const std::filesystem::path& path, bool is_video,
                       const std::filesystem::path& songs_cache_dir,
                       const OpenedAudioFile* opened) {
  // Only videos are probed through ffmpeg; finding it reads the settings file, which a scan
  // of thousands of audio files should not do for each of them.
  const std::filesystem::path ffmpeg = is_video ? vendor_dir() / "ffmpeg" : std::filesystem::path();
  return detail::probe_media_with(path, is_video, songs_cache_dir, ffmpeg, opened);
}

}  // namespace quill::core
