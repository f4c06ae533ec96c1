#pragma once

#include <optional>
#include <string>

namespace quill::core {

// What a reader found in a media file, before the fallbacks of probe_media are applied: texts
// may be empty, and the picture is still bytes.
struct RawProbe {
  std::string title;
  std::string artist;
  std::string album;
  double duration_secs = 0.0;
  std::optional<std::string> picture;
};

}  // namespace quill::core
