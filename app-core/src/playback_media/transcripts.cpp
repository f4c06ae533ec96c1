/*
 * Chooses, builds and loads the lyrics transcript that matches a song's stored tempo. The song
 * record decides the path: tempo 1.0, no key or no record gives the plain file, and another tempo
 * gives a scaled copy that is written on first use. load_transcript takes that path, falls back to
 * the bundle's own entry when a bundle song has no such file, and parses the text.
 */
#include "playback_media/transcripts.hpp"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "cache/song_cache_files.hpp"
#include "core_error/core_error.hpp"
#include "ffmpeg/ffmpeg_run.hpp"
#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "playback_media/song_state.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// A time `seconds` as it plays at `tempo`: seconds × (1 / tempo), rounded to the millisecond
// with halves away from zero.
double scale_time(double seconds, double tempo) noexcept {
  // At tempo 1.5 a time of 10 s becomes 6.667 s: the song plays faster, so each moment comes
  // earlier.
  const double factor = 1.0 / tempo;
  return std::round(seconds * factor * 1000.0) / 1000.0;
}

constexpr std::string_view kBundleTranscriptEntry = "transcript.json";

// Scales `start` and `end` of every object element of the array at `key`; anything that is not
// there, not an array or not a number stays as it is.
void scale_times_of(json::Object& holder, std::string_view key, double tempo, bool with_words) {
  // The pointer leads into the holder's own value, so the times are changed in place and the rest
  // of the tree is left alone.
  json::Value* list = holder.find(key);
  if (list == nullptr || !list->is_array()) return;
  for (json::Value& element : list->as_array()) {
    if (!element.is_object()) continue;
    json::Object& item = element.as_object();
    for (std::string_view time_key : {"start", "end"}) {
      json::Value* time = item.find(time_key);
      if (time != nullptr && time->is_number()) *time = scale_time(time->as_number(), tempo);
    }
    // Passing false ends the recursion after one level: segments have their words scaled, but
    // words are not searched for further words.
    if (with_words) scale_times_of(item, "words", tempo, false);
  }
}

json::Value parse_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
}

std::optional<Song> song_or_none(std::string_view file_hash) {
  try {
    return get_song_by_hash(file_hash);
  } catch (const CoreError&) {
    // A failed lookup counts as an unknown song, so the caller goes on with the plain transcript.
    return std::nullopt;
  }
}

fs::path songs_cache_or_default() {
  try {
    return ensure_songs_cache_dir();
  } catch (const CoreError&) {
    // What is read from it then fails with its own error.
    return songs_cache_dir();
  }
}

}  // namespace

fs::path write_tempo_transcript(const fs::path& cache_dir, std::string_view file_hash,
                                std::string_view key, double tempo) {
  const fs::path source = transcript_path(cache_dir, file_hash);
  const fs::path target = tempo_transcript_path(cache_dir, file_hash, tempo);
  // Reading and parsing come before the write, so a missing or broken transcript throws while an
  // earlier copy at the target is still untouched.
  json::Value transcript = parse_json(read_file_or_throw(source));
  if (!transcript.is_object()) throw CoreError::message("transcript is not a JSON object");
  json::Object& top = transcript.as_object();
  scale_times_of(top, "segments", tempo, true);
  top.insert_or_assign("tempo", json::Value(tempo));
  top.insert_or_assign("key", json::Value(key));
  write_file_atomically(target, json::to_text(transcript, json::Layout::Pretty));
  return target;
}

fs::path tempo_transcript_to_play(const fs::path& cache_dir, std::string_view file_hash,
                                  const std::optional<Song>& song) {
  fs::path plain = transcript_path(cache_dir, file_hash);
  if (!song) return plain;
  const std::optional<std::string>& key = effective_key(*song);
  if (!key) return plain;
  const double tempo = normalized_tempo(song->tempo);
  if (tempo == 1.0) return plain;
  fs::path copy = tempo_transcript_path(cache_dir, file_hash, tempo);
  // An existing copy is reused on its existence alone, without being read or compared with the
  // transcript, so code that changes the transcript must also replace or remove its copies.
  if (path_exists(copy)) return copy;
  try {
    return write_tempo_transcript(cache_dir, file_hash, *key, tempo);
  } catch (const CoreError& error) {
    // Failing to build the copy does not stop playback: the lyrics then come from the plain file
    // with unscaled times.
    log_warn("[playback] Failed to build tempo " + shortest_decimal(tempo) +
             " transcript: " + error.what());
    return plain;
  }
}

fs::path load_tempo_transcript(const fs::path& cache_dir, std::string_view file_hash) {
  return tempo_transcript_to_play(cache_dir, file_hash, song_or_none(file_hash));
}

std::optional<json::Value> load_transcript(std::string_view file_hash) {
  const std::optional<Song> song = song_or_none(file_hash);
  const fs::path cache_dir = songs_cache_or_default();
  const fs::path path = tempo_transcript_to_play(cache_dir, file_hash, song);
  if (song && is_bundle_song(*song) && !path_exists(path)) {
    const Bundle bundle = read_bundle_manifest(song->path);
    // A bundle without the entry means a song without a transcript, which is no error; a bundle
    // that cannot be read still throws.
    if (find_manifest_entry(bundle.manifest, kBundleTranscriptEntry) == nullptr) {
      return std::nullopt;
    }
    const std::vector<std::byte> bytes = read_bundle_entry(bundle, kBundleTranscriptEntry);
    return parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string text;
  try {
    text = read_file_or_throw(path);
  } catch (const CoreError&) {
    // Existence is tested after the failed read, so a file that is absent, even one removed a
    // moment ago, gives none, while one that is there but unreadable reports its error.
    if (!path_exists(path)) return std::nullopt;
    throw;
  }
  return parse_json(text);
}

}  // namespace quill::core
