#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media/raw_probe.hpp"

namespace quill::core {

// The value of a description line "key : value" (`line` already trimmed, `key` lower case):
// the key matched without regard to case and followed, after optional white space, by a
// colon; the value trimmed and not empty. "album_artist: x" is no "album" line.
std::optional<std::string> parse_probe_line(std::string_view line, std::string_view key);

// Title (the container's, before its "Duration:" line, else that of the first audio stream
// section that has one), artist and album (last one wins) and duration from the description
// ffmpeg prints for `-i <file>`. None when it has no "Duration:" line; a duration that cannot be
// read is 0.
std::optional<RawProbe> parse_ffmpeg_info(std::string_view description);

// Runs `ffmpeg -i` on the opened media file `file` (a regular file, named `path` in errors) and
// parses what it prints; the name never reaches ffmpeg. Throws CoreError
// "failed reading {path}: {cause}" when ffmpeg cannot be run or does not finish in time, and
// "failed reading {path}" when its output has no duration. Any thread.
RawProbe probe_video(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                     int file);

// The first frame of the opened media file, 300 pixels wide, as JPEG bytes; none when ffmpeg
// cannot produce it. Any thread.
std::optional<std::string> video_first_frame(const std::filesystem::path& ffmpeg, int file);

}  // namespace quill::core
