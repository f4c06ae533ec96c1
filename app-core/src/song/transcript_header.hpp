#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/decoder.hpp"
#include "song/song.hpp"

namespace quill::core {

// The five top-level keys of a transcript file that describe the analysis result.
struct TranscriptMeta {
  std::optional<std::string> source;
  std::optional<std::string> language;
  std::optional<std::string> key;
  double tempo = 1.0;
  bool no_stems = false;

  friend bool operator==(const TranscriptMeta&, const TranscriptMeta&) = default;
};

struct TranscriptHeader {
  std::optional<std::string> language;
  std::optional<std::string> key;
  double tempo = 1.0;
  bool no_stems = false;
  TranscriptSource transcript_source = TranscriptSource::Generated;

  friend bool operator==(const TranscriptHeader&, const TranscriptHeader&) = default;
};

// Only the stems flag of a transcript file.
struct NoStemsProbe {
  bool no_stems = false;
};

// The whole text; throws json::Error.
NoStemsProbe read_no_stems_probe(std::string_view text);

// The header of "<file_hash>_transcript.json" in the songs cache; none when the file is missing,
// unreadable, not UTF-8 or not a valid header, and for a file_hash that is not a file hash (it
// may come from a command argument and must not lead outside the cache). Any thread.
std::optional<TranscriptHeader> read_transcript_meta(const std::filesystem::path& songs_dir,
                                                     std::string_view file_hash);

}  // namespace quill::core
