#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decoder.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

// A song's lyrics for the analyzer to align instead of transcribing: "<hash>_lyrics.json" in the
// songs cache. Written by the lyrics commands, the lyrics search during analysis and realign;
// read by the analyzer and the lyrics editor.
namespace quill::core {

// The time span in which one line is sung, in seconds.
struct LineWindow {
  double start = 0;
  double end = 0;

  friend bool operator==(const LineWindow&, const LineWindow&) = default;
};

// The lyric lines in singing order and, when known, one window per line.
struct LyricsFile {
  std::vector<std::string> lines;
  std::optional<std::vector<LineWindow>> windows;

  friend bool operator==(const LyricsFile&, const LyricsFile&) = default;
};

// {"lines": [...], "windows": [{"start", "end"}]}, the windows only when present. Read: "lines"
// required, "windows" missing or null for none, other keys skipped; also [lines, windows].
void encode_lyrics_file(json::Encoder& out, const LyricsFile& file);
json::Value lyrics_file_to_value(const LyricsFile& file);

// Writes the file as pretty JSON through a temporary file, so that a reader sees the old file
// or the new one, and gives its path. Throws CoreError "invalid file hash" for a malformed
// hash, or the I/O error of the write. Any thread.
std::filesystem::path write_lyrics_json(const std::filesystem::path& songs_cache_dir,
                                        std::string_view file_hash, const LyricsFile& file);
// The lines as a lyrics file without windows.
std::filesystem::path write_lyrics_lines(const std::filesystem::path& songs_cache_dir,
                                         std::string_view file_hash,
                                         const std::vector<std::string>& lines);

// The song's lyrics file; none when the hash is malformed or the file is missing, unreadable or
// not a lyrics file (only white space may follow its JSON). Any thread.
std::optional<LyricsFile> read_lyrics_file(const std::filesystem::path& songs_cache_dir,
                                           std::string_view file_hash);

}  // namespace quill::core
