#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "playback_media/audio_paths.hpp"

namespace quill::core {

// The video a song shows behind its lyrics, in a form the page can play: the song's own MP4 or
// M4V file, a video stored in its bundle (a bundle locator), or a copy made once with ffmpeg
// into <songs cache>/playable_videos/<hash>.mp4 and kept. None for a song without a video.
// While one caller makes a song's copy, the others wait for it (polling every 150 ms) instead
// of making it again; a wait ends after `patience` with an error. Throws CoreError: "Song not
// found", "no active library source", the source's and the transcode's errors, "the playable
// video of this song is still being made; try again later". Any thread; blocks while ffmpeg
// runs.
std::optional<std::string> ensure_playable_source_video(
    std::string_view file_hash, SourceProviderLoader load_source = &load_active_source_provider,
    std::chrono::milliseconds patience = std::chrono::hours(4));

}  // namespace quill::core
