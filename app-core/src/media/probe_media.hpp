#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "media/audio_tags.hpp"

namespace quill::core {

// The result of a successful probe. Texts are never empty.
struct MediaProbe {
  std::string title;   // the probed title, else the file stem, else "Unknown"
  std::string artist;  // the probed artist, else "Unknown Artist"
  std::string album;   // the probed album, else "Unknown Album"
  std::optional<std::filesystem::path> album_art_path;  // the stored cover in the songs cache
  double duration_secs = 0.0;                           // 0 when unknown; always finite

  friend bool operator==(const MediaProbe&, const MediaProbe&) = default;
};

// Tags, duration and cover of a media file: audio through the tag reader, video through the
// ffmpeg program of the vendor directory (a missing program is a read failure). The cover (a
// tag's first picture, or a video's first frame) is stored in the songs cache; when it cannot
// be stored the probe still succeeds, without a cover. Only regular files are read: a FIFO or a
// device is refused at once. Throws CoreError "failed reading {path}: {cause}" or
// "failed reading {path}". Any thread.
// An audio file that the caller opened already is read through `opened` (a video is opened
// again for ffmpeg).
MediaProbe probe_media(const std::filesystem::path& path, bool is_video,
                       const std::filesystem::path& songs_cache_dir,
                       const OpenedAudioFile* opened = nullptr);

// The file name without its last extension, when there is one and it is UTF-8; else "Unknown".
std::string title_from_file_name(const std::filesystem::path& path);

namespace detail {

// probe_media with the ffmpeg program given.
MediaProbe probe_media_with(const std::filesystem::path& path, bool is_video,
                            const std::filesystem::path& songs_cache_dir,
                            const std::filesystem::path& ffmpeg,
                            const OpenedAudioFile* opened = nullptr);

}  // namespace detail

}  // namespace quill::core
