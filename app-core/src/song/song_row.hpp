#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "song/song.hpp"

namespace quill::core {

// One row of the songs table. The plain columns are copies kept for querying; the song itself is
// read back from `payload`, which alone carries key, tempo, key offset, usdx, origin and no_stems.
struct SongRow {
  std::string path;
  std::string file_hash;
  std::string title;
  std::string artist;
  std::string album;
  double duration_secs = 0.0;
  std::optional<std::string> album_art_path;
  bool is_analyzed = false;
  std::optional<std::string> language;
  std::optional<std::string> transcript_source;  // lower case: "lyrics", "generated", ...
  bool is_video = false;
  std::string payload;  // write_song_json of the song

  friend bool operator==(const SongRow&, const SongRow&) = default;
};

// Throws CoreError (Json kind) "path contains invalid UTF-8 characters" for a path without a
// text form. The stored song is normalised, so that every stored payload decodes again.
SongRow song_to_row(const Song& song);

// All rows or none: the first failing song fails the batch. Convert before taking the database
// lock.
std::vector<SongRow> songs_to_rows(std::span<const Song> songs);

}  // namespace quill::core
