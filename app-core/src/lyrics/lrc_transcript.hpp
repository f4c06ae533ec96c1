#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "lrc/lrc_parser.hpp"

namespace quill::core {

// The transcript of a song whose lyrics came timed as LRC: {"key", "language", "no_stems",
// "segments", "source": "lrc", "tempo": 1.0}, absent texts as null. Any thread.
json::Value lrc_to_transcript(const std::vector<LrcSegment>& segments,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& key, bool no_stems);

// Writes "<hash>_transcript.json" as pretty JSON through a temporary file, so that a failed
// write leaves the old transcript. Throws CoreError "invalid file hash" for a malformed hash, or
// the I/O error of the write. Any thread.
void write_transcript_json(const std::filesystem::path& songs_cache_dir, std::string_view file_hash,
                           const json::Value& transcript);

}  // namespace quill::core
