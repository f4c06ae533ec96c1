#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "media/raw_probe.hpp"

namespace quill::core {

// Title, artist and album (the first value of each) from the file's primary tag, else its first
// tag; the audio length; the first picture of that tag, whatever its type. Throws CoreError
// "failed reading {path}: {cause}" when the file cannot be opened or its format is unknown or
// damaged, or is not a regular file. Any thread.
RawProbe read_audio_tags(const std::filesystem::path& path);

// A regular file that the caller opened already (open_regular_file): its descriptor, which
// stays the caller's, and its whole content when the caller has read it (then the descriptor is
// not read again).
struct OpenedAudioFile {
  int fd = -1;
  std::optional<std::string_view> content;
};

// read_audio_tags of a file opened already; `path` names it (its extension picks the format,
// and failures name it). Any thread.
RawProbe read_audio_tags(const std::filesystem::path& path, const OpenedAudioFile& file);

}  // namespace quill::core
