/*
 * Searches the lyrics service and turns its matches into a ranked list or a song's lyrics file.
 * search_lrclib is the core: it fetches the answer, decodes it, drops matches without lyrics,
 * sorts the rest by rank and fills in their lines. search_lrclib_lyrics reaches it from a file
 * hash; fetch_lyrics_for_analysis tries the existing lyrics file first and saves the lines it
 * picks. Decoding and replying use separate tables, kAnswer and kReply, over the same struct.
 */
#include "lyrics/lrclib.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "http_text/percent_encoding.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "lyrics/lyrics_file.hpp"
#include "net/http_client.hpp"
#include "text/case_mapping.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

using P = json::Presence;

// 10 MiB (10 * 1,048,576 = 10,485,760 bytes), the body limit handed to the HTTP client.
constexpr std::size_t kMaxAnswerBytes = std::size_t{10} << 20;
constexpr std::string_view kUserAgent = "User-Agent: Quillborant/1.0";
constexpr std::string_view kUnknownArtist = "Unknown Artist";

// The service sends null for what it does not know; one such match must not make the whole
// answer unreadable.
template <class C>
struct NullAsDefault {
  using type = typename C::type;
  // Reads everything but null, so a value of another wrong kind is still this codec's to judge.
  C inner;
  type read(json::Decoder& d) const {
    if (d.peek() == json::Kind::Null) {
      d.read_null();
      return type{};
    }
    return inner.read(d);
  }
};

// synced_lyrics needs no such codec: its member is a std::optional and has a state of its own for
// null.
constexpr NullAsDefault<json::codec::Text> kNullableText{};
constexpr NullAsDefault<json::codec::Float<double, json::read_f64>> kNullableNumber{};

// Rows in the order of the array form.
constexpr auto kAnswer = json::record(
    "LrclibCandidate",
    json::field("trackName", P::Defaulted, &LrclibCandidate::track_name, kNullableText)
        .alias("track_name"),
    json::field("artistName", P::Defaulted, &LrclibCandidate::artist_name, kNullableText)
        .alias("artist_name"),
    json::field("albumName", P::Defaulted, &LrclibCandidate::album_name, kNullableText)
        .alias("album_name"),
    json::field("duration", P::Defaulted, &LrclibCandidate::duration_secs, kNullableNumber)
        .alias("duration_secs"),
    json::field("syncedLyrics", P::Defaulted, &LrclibCandidate::synced_lyrics)
        .alias("synced_lyrics"),
    json::field("plainLyrics", P::Defaulted, &LrclibCandidate::plain_lyrics, kNullableText));

// The plain text is not part of the reply, only the lines split from it, so lines must be filled
// before a candidate is encoded.
constexpr auto kReply = json::record(
    "LrclibCandidate", json::field("track_name", P::Required, &LrclibCandidate::track_name),
    json::field("artist_name", P::Required, &LrclibCandidate::artist_name),
    json::field("album_name", P::Required, &LrclibCandidate::album_name),
    json::field("duration_secs", P::Required, &LrclibCandidate::duration_secs),
    json::field("lines", P::Required, &LrclibCandidate::lines),
    json::field("synced_lyrics", P::Optional, &LrclibCandidate::synced_lyrics));

// Prints with a fixed number of decimals: 3.14 with one gives "3.1". snprintf stops at the
// buffer's size, so a huge value is cut to 63 characters instead of running over.
std::string format_fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// White space alone counts as no text.
bool has_text(const std::optional<std::string>& text) {
  return text && !trim_unicode_white_space(*text).empty();
}

// Splits at line feeds and keeps the trimmed, non-blank pieces; trimming also removes the carriage
// return of a CRLF ending. In "a\n\nb" (size 4) the pieces end at 1, 2 and 4, the blank one is
// dropped, and pos becomes 5, which ends the loop. Because end may equal the size, pos has to pass
// it for the loop to stop.
std::vector<std::string> plain_lines(std::string_view plain) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= plain.size()) {
    std::size_t end = plain.find('\n', pos);
    if (end == std::string_view::npos) end = plain.size();
    const std::string_view line = trim_unicode_white_space(plain.substr(pos, end - pos));
    if (!line.empty()) lines.emplace_back(line);
    pos = end + 1;
  }
  return lines;
}

// Gives the body of the answer, or none after logging why. A status of 400 or more and a CoreError
// from the client end the same way, so the caller has one case to handle.
std::optional<std::string> fetch_answer(const std::string& url, const LrclibOptions& options) {
  HttpOptions http;
  http.headers.emplace_back(kUserAgent);
  http.timeouts.connect = options.connect_timeout;
  http.timeouts.total = options.total_timeout;
  http.max_body_bytes = kMaxAnswerBytes;
  try {
    HttpResponse response = http_get(url, http);
    if (response.status >= 400) {
      log_warn("[lrclib] Search request failed: HTTP status " + std::to_string(response.status));
      return std::nullopt;
    }
    // A plain return would copy a member of a local; the move spares that for a body that may be
    // megabytes long.
    return std::move(response.body);
  } catch (const CoreError& error) {
    log_warn(std::string("[lrclib] Search request failed: ") + error.what());
    return std::nullopt;
  }
}

// The service's answer: a JSON array of match objects (keys in camelCase or snake_case, one
// spelling per member) or of arrays [track, artist, album, duration, synced, plain]. A null name,
// duration or lyrics text counts as absent. Throws json::Error for anything else.
std::vector<LrclibCandidate> read_lrclib_answer(std::string_view body) {
  return json::decode_text(body, [](json::Decoder& d) {
    return json::read_list(d, [](json::Decoder& item) { return kAnswer.read(item); });
  });
}

}  // namespace

LrclibOptions default_lrclib_options() {
  LrclibOptions options;
  const char* base = std::getenv("QUILLBORANT_LRCLIB_URL");
  if (base != nullptr && *base != '\0') options.base_url = base;
  return options;
}

json::Value lrclib_candidates_to_value(const std::vector<LrclibCandidate>& candidates) {
  return json::encode_value([&](json::Encoder& out) {
    out.begin_array();
    for (const LrclibCandidate& candidate : candidates) kReply.write(out, candidate);
    out.end_array();
  });
}

std::int64_t rank_lrclib_candidate(const LrclibCandidate& candidate,
                                   std::string_view song_album_lower, const Song& song) {
  // Ranks are capped here, so that an absurd duration from the service sorts last instead of
  // overflowing.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A different album weighs as much as 500 seconds of duration. With another album and 203.5 s
  // against 200 s, the rank is 5000 + 35 = 5035; the same album with that gap gets 35.
  const std::int64_t album = unicode_lower(candidate.album_name) == song_album_lower ? 0 : 5000;
  const double tenths = std::abs(candidate.duration_secs - song.duration_secs) * 10.0;
  std::int64_t duration = 0;
  // NaN fails every comparison and has no integer value, so it must be caught before the cast; it
  // counts as no difference.
  if (std::isnan(tenths)) {
    duration = 0;
  } else if (tenths >= static_cast<double>(kMax)) {
    duration = kMax;
  } else {
    duration = static_cast<std::int64_t>(tenths);
  }
  // Compares by subtraction because duration + album could itself overflow when duration is near
  // kMax.
  return duration > kMax - album ? kMax : duration + album;
}

std::vector<LrclibCandidate> search_lrclib(const Song& song, const LrclibOptions& options) {
  if (song.title.empty() || song.artist == kUnknownArtist) return {};
  log_info("[lrclib] Searching: \"" + song.title + "\" by \"" + song.artist + "\" (" +
           format_fixed(song.duration_secs, 0) + "s, album=\"" + song.album + "\")");

  // The path below starts with a slash, so trailing ones are removed to avoid "//api/search".
  std::string base = options.base_url;
  while (base.ends_with('/')) base.pop_back();
  // Names are percent-encoded because a raw "&" in a title would end the parameter early.
  const std::optional<std::string> body =
      fetch_answer(base + "/api/search?track_name=" + percent_encode(song.title) +
                       "&artist_name=" + percent_encode(song.artist),
                   options);
  if (!body) return {};

  std::vector<LrclibCandidate> matches;
  try {
    matches = read_lrclib_answer(*body);
  } catch (const json::Error& error) {
    log_warn(std::string("[lrclib] Failed to parse search results: ") + error.what());
    return {};
  }
  // Tests plain_lyrics for emptiness only, so a text of mere white space passes here, is counted
  // in the log line below and is dropped after its lines are split.
  std::erase_if(matches, [](const LrclibCandidate& match) {
    return match.plain_lyrics.empty() && !has_text(match.synced_lyrics);
  });
  log_info("[lrclib] Search returned " + std::to_string(matches.size()) + " results with lyrics");

  // Lowered once for all matches; rank_lrclib_candidate lowers only the candidate's side.
  const std::string album = unicode_lower(song.album);
  std::vector<std::pair<std::int64_t, LrclibCandidate>> ranked;
  ranked.reserve(matches.size());
  for (LrclibCandidate& match : matches) {
    // The rank is computed before emplace_back runs, and std::move by itself moves nothing, so the
    // match is still whole while it is ranked.
    ranked.emplace_back(rank_lrclib_candidate(match, album, song), std::move(match));
  }
  // Only the ranks are compared: LrclibCandidate defines no order, and ties must count as equal
  // for the stable sort to keep them in place.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<LrclibCandidate> answer;
  for (auto& [rank, match] : ranked) {
    match.lines = plain_lines(match.plain_lyrics);
    // Blank synced lyrics become none before the next test, which asks only whether they are
    // present.
    if (!has_text(match.synced_lyrics)) match.synced_lyrics.reset();
    if (match.lines.empty() && !match.synced_lyrics) continue;
    answer.push_back(std::move(match));
  }
  return answer;
}

std::vector<LrclibCandidate> search_lrclib_lyrics(std::string_view file_hash,
                                                  const LrclibOptions& options) {
  std::optional<Song> song;
  // A lookup that throws CoreError leaves song empty and so ends like an unknown hash.
  try {
    song = get_song_by_hash(file_hash);
  } catch (const CoreError&) {
  }
  if (!song) return {};
  return search_lrclib(*song, options);
}

std::optional<fs::path> fetch_lyrics_for_analysis(const Song& song, const fs::path& songs_cache_dir,
                                                  const LrclibOptions& options) {
  // Checked before a path is built from the hash.
  if (!is_file_hash(song.file_hash)) return std::nullopt;
  const fs::path path = lyrics_path(songs_cache_dir, song.file_hash);
  std::error_code error;
  // The error_code overload does not throw on a file system error; a check that fails counts as no
  // file and the search goes on. An existing file is returned unread, so it wins over whatever the
  // service has.
  if (fs::is_regular_file(path, error)) {
    log_info("[lrclib] Using existing lyrics file at " + display_path(path));
    return path;
  }

  const std::vector<LrclibCandidate> matches = search_lrclib(song, options);
  // A match with synced lyrics alone has no lines: aligning nothing would throw the
  // transcription away, so the best match that has lines is taken.
  const auto best = std::find_if(matches.begin(), matches.end(),
                                 [](const LrclibCandidate& match) { return !match.lines.empty(); });
  if (best == matches.end()) return std::nullopt;
  log_info("[lrclib] Picked \"" + best->track_name + "\" from \"" + best->album_name +
           "\" (duration " + format_fixed(best->duration_secs, 0) + "s, delta " +
           format_fixed(std::abs(best->duration_secs - song.duration_secs), 1) + "s)");
  log_info("[lrclib] Extracted " + std::to_string(best->lines.size()) + " lines");
  try {
    // The result is not needed: write_lyrics_json builds it with the same lyrics_path call as
    // above, so path already names the written file.
    write_lyrics_lines(songs_cache_dir, song.file_hash, best->lines);
  } catch (const CoreError& failure) {
    log_warn(std::string("[lrclib] Failed to write lyrics: ") + failure.what());
    return std::nullopt;
  }
  log_info("[lrclib] Lyrics saved to " + display_path(path));
  return path;
}

}  // namespace quill::core
