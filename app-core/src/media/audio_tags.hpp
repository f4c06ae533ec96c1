#pragma once

#include <filesystem>

#include "media/raw_probe.hpp"

namespace quill::core {

// Title, artist and album (the first value of each) from the file's primary tag, else its first
// tag; the audio length; the first picture of that tag, whatever its type. Throws CoreError
// "failed reading {path}: {cause}" when the file cannot be opened or its format is unknown or
// damaged, or is not a regular file. Any thread.
RawProbe read_audio_tags(const std::filesystem::path& path);

}  // namespace quill::core
