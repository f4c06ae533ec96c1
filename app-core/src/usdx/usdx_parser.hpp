#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// UltraStar song texts: a header of "#TAG:value" lines, then one line per sung note and "-"
// line breaks. Only read, never written. Pure functions apart from the file read: any thread.
namespace quill::core {

// One sung note. The note kind (normal, golden, freestyle, rap) is not kept.
struct UsdxNote {
  // The syllable as written after one separating blank: a leading space marks a new word, and
  // so does a trailing one.
  std::string text;
  std::int64_t start = 0;     // beat; in relative mode with the running offset added
  std::int64_t duration = 0;  // beats, never negative
  std::int32_t pitch = 0;

  friend bool operator==(const UsdxNote&, const UsdxNote&) = default;
};

// The header values the system uses and the notes grouped into sung lines. Optional texts are
// absent or non-empty.
struct UsdxSong {
  std::optional<double> end;  // END, milliseconds
  std::string title;
  std::string artist;
  std::string audio;  // AUDIO or MP3, relative to the text's folder
  // Sung lines in file order, none empty. A line break, and in a duet a change of singer,
  // ends a line.
  std::vector<std::vector<UsdxNote>> lines;
  std::optional<std::string> vocals;
  std::optional<std::string> instrumental;
  std::optional<std::string> video;
  std::optional<std::string> cover;
  std::optional<std::string> language;  // first item of LANGUAGE
  std::optional<std::string> edition;   // first item of EDITION
  double bpm = 0;                       // above 0
  double gap = 0;                       // milliseconds

  friend bool operator==(const UsdxSong&, const UsdxSong&) = default;
};

// Reads the text file (decode_song_text) and parses it. Throws CoreError: the I/O error of the
// read, or "Missing #TITLE tag", "Missing #ARTIST tag", "Missing #AUDIO/#MP3 tag", "Missing or
// invalid #BPM tag" (the first that applies). Malformed lines are skipped without a message.
UsdxSong parse_usdx(const std::filesystem::path& path);
// The same on text already decoded.
UsdxSong parse_usdx_text(std::string_view text);

}  // namespace quill::core
