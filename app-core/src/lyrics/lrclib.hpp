#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "song/song.hpp"

// The lrclib lyrics service: a search by track and artist name whose matches carry plain and,
// where known, line-timed (LRC) lyrics. Nothing here reports an error: every failure is logged
// ("[lrclib] ...") and gives an empty result. No state is kept between calls; any thread.
namespace quill::core {

// One match of the service.
struct LrclibCandidate {
  std::string track_name;
  std::string artist_name;
  std::string album_name;
  double duration_secs = 0;
  // The non-blank lines of the plain lyrics, trimmed; filled by the search.
  std::vector<std::string> lines;
  std::string plain_lyrics;
  std::optional<std::string> synced_lyrics;

  friend bool operator==(const LrclibCandidate&, const LrclibCandidate&) = default;
};

// Where the service is and how long one search may take, so that a silent server never holds
// the analysis worker.
struct LrclibOptions {
  std::string base_url = "https://lrclib.net";
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(30);
};

// The default options, with the base address taken from QUILLBORANT_LRCLIB_URL when that is
// set and not empty (read at every call).
LrclibOptions default_lrclib_options();

// The reply of the lyrics search: objects with "track_name", "artist_name", "album_name",
// "duration_secs", "lines" and "synced_lyrics" (null when none).
json::Value lrclib_candidates_to_value(const std::vector<LrclibCandidate>& candidates);

// Lower is better: 5000 when the album differs from the song's (`song_album_lower`, compared
// after Unicode lower-casing), plus one per full tenth of a second of duration difference.
std::int64_t rank_lrclib_candidate(const LrclibCandidate& candidate,
                                   std::string_view song_album_lower, const Song& song);

// Asks the service for the song's title and artist and gives the matches that carry lyrics,
// best first (equal ranks in the service's order). No request for a song without a title or
// by "Unknown Artist". Blocks for at most the options' time-outs.
std::vector<LrclibCandidate> search_lrclib(const Song& song,
                                           const LrclibOptions& options = default_lrclib_options());

// search_lrclib for the library's song of this hash; empty when there is none.
std::vector<LrclibCandidate> search_lrclib_lyrics(
    std::string_view file_hash, const LrclibOptions& options = default_lrclib_options());

// Lyrics for an analysis to align: the song's lyrics file when it has one, otherwise the plain
// lines of the best match that has any, written as its lyrics file. None when nothing was
// found or written; the analyzer then transcribes. Analysis worker thread.
std::optional<std::filesystem::path> fetch_lyrics_for_analysis(
    const Song& song, const std::filesystem::path& songs_cache_dir,
    const LrclibOptions& options = default_lrclib_options());

}  // namespace quill::core
