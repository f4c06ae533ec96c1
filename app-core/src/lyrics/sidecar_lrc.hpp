#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "song/song.hpp"

// LRC files beside a local song: "<song name>.lrc", or ".elrc" for word-timed lyrics. Only read;
// the text is used when the user saves it through an LRC command.
namespace quill::core {

enum class SidecarLrcKind : std::uint8_t { Lrc, Elrc };

struct SidecarLrc {
  std::string text;       // decoded, line ends made "\n", not trimmed
  std::string file_name;  // as listed in the folder
  SidecarLrcKind kind = SidecarLrcKind::Lrc;

  friend bool operator==(const SidecarLrc&, const SidecarLrc&) = default;
};

// {"text", "file_name", "kind": "lrc" or "elrc"}.
void encode_sidecar_lrc(json::Encoder& out, const SidecarLrc& sidecar);
json::Value sidecar_lrc_to_value(const SidecarLrc& sidecar);

// The sidecar file of a song of the local folder (not an UltraStar song): a file of the song's
// folder whose name is the song's file name with the extension "lrc" or "elrc" (letter case
// ignored). An exact name wins, then ".lrc" over ".elrc", then the smaller name. The file must
// lie in that folder once links are resolved and hold at most 1 MiB of text that is not blank.
// None otherwise, without a message. Any thread; blocking (lists the folder).
std::optional<SidecarLrc> find_sidecar_lrc(const Song& song);

// find_sidecar_lrc for the library's song of this hash; none when there is none.
std::optional<SidecarLrc> load_sidecar_lrc(std::string_view file_hash);

}  // namespace quill::core
