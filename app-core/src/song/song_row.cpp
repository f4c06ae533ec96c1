#include "song/song_row.hpp"

#include <array>
#include <cmath>

#include "core_error/core_error.hpp"
#include "json/error.hpp"

namespace quill::core {

namespace {

constexpr std::array<std::string_view, 4> kColumnTexts = {"lyrics", "generated", "usdx", "lrc"};

// The lower-case column text of a transcript source.
std::string_view transcript_source_column(TranscriptSource source) noexcept {
  return kColumnTexts[static_cast<std::size_t>(source)];
}

}  // namespace

SongRow song_to_row(const Song& song) {
  // Copy only in the rare case that there is something to normalise.
  std::optional<Song> normalized;
  if (!std::isfinite(song.duration_secs) || !std::isfinite(song.tempo)) {
    normalized = song;
    normalize_song(*normalized);
  }
  const Song& stored = normalized ? *normalized : song;

  SongRow row;
  try {
    row.payload = write_song_json(stored);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  // The writer has checked every path, so each is valid UTF-8 text here.
  row.path = stored.path.native();
  row.file_hash = stored.file_hash;
  row.title = stored.title;
  row.artist = stored.artist;
  row.album = stored.album;
  if (stored.album_art_path) row.album_art_path = stored.album_art_path->native();
  row.language = stored.language;
  if (stored.transcript_source) {
    row.transcript_source = std::string(transcript_source_column(*stored.transcript_source));
  }
  row.duration_secs = stored.duration_secs;
  row.is_analyzed = stored.is_analyzed;
  row.is_video = stored.is_video;
  return row;
}

std::vector<SongRow> songs_to_rows(std::span<const Song> songs) {
  std::vector<SongRow> rows;
  rows.reserve(songs.size());
  for (const Song& song : songs) rows.push_back(song_to_row(song));
  return rows;
}

}  // namespace quill::core
