#include "analyzer/analysis_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "analyzer/analysis_job.hpp"
#include "analyzer/analysis_queue.hpp"
#include "analyzer_client/analyzer_server.hpp"
#include "blake3/blake3.hpp"
#include "cache/song_cache_files.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "log/log.hpp"
#include "lyrics/lyrics_file.hpp"
#include "paths/directories.hpp"
#include "platform/file_io.hpp"
#include "playback_media/song_state.hpp"
#include "song/transcript_shape.hpp"
#include "source/factory/source_factory.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// One write per line, so that the lines of concurrent threads never mix.

// Repeats removed, first occurrence kept.
std::vector<std::string> without_repeats(std::vector<std::string> hashes) {
  std::unordered_set<std::string> seen;
  std::erase_if(hashes, [&](const std::string& hash) { return !seen.insert(hash).second; });
  return hashes;
}

std::vector<std::string> select_hashes(const SongTarget& target, SongSelection selection) {
  if (const auto* list = std::get_if<SongTarget::Hashes>(&target.target)) return list->hashes;
  return select_songs_by_filter(std::get<SongTarget::Filter>(target.target).filters, selection);
}

// A song that brings its analysis with its own files, which the library reads only when it
// first finds them: an UltraStar song, or one read from a bundle (.kvx). A reset would leave it
// unplayable, so the resets pass it over. An unknown song or a failed look-up is neither.
bool keeps_its_analysis(std::string_view file_hash) {
  try {
    const std::optional<Song> song = get_song_by_hash(file_hash);
    return song && (song->usdx || is_bundle_song(*song));
  } catch (const CoreError&) {
    return false;
  }
}

// The songs cache, created when possible. A folder that cannot be created holds nothing to
// delete, so the song is still reset and queued.
std::filesystem::path songs_cache_for_reset() {
  try {
    return ensure_songs_cache_dir();
  } catch (const CoreError&) {
    return songs_cache_dir();
  }
}

void remove_file_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The transcript of a hash, which may come from a command argument.
void remove_transcript_file(const std::filesystem::path& dir, std::string_view file_hash) {
  if (is_file_hash(file_hash)) remove_file_quietly(transcript_path(dir, file_hash));
}

void store_language_override(std::string_view file_hash,
                             const std::optional<std::string>& language) {
  if (!language || language->empty()) return;
  try {
    update_app_config(
        [&](AppConfig& config) { set_language_override(config, file_hash, *language); });
  } catch (const CoreError&) {
  }
}

bool row_is_analyzing(std::string_view file_hash) {
  const AnalysisQueue persisted = load_analysis_queue();
  const auto row = persisted.entries.find(std::string(file_hash));
  return row != persisted.entries.end() &&
         std::holds_alternative<QueuedStatus::Analyzing>(row->second.state);
}

// Runs `clear` (the deletion of some of the song's files and the reset of its analysis fields)
// and queues the song. When it is the song being analysed, that analysis is cancelled and the
// song queued again behind it, all under the queue lock: the old job can then neither store its
// results over the cleared song nor consume the cancellation before the redo is queued (which
// would drop its transcription flags), and the worker cannot start the redo while its files
// are being deleted. This is a handful of file deletions and one row update, never analysis.
template <class Clear>
std::size_t clear_and_queue(std::string_view file_hash, Clear&& clear) {
  const bool analyzing = row_is_analyzing(file_hash);
  bool redone = false;
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    if (queue->current_hash == file_hash) {
      queue->cancelled_hashes.emplace(file_hash);
      clear();
      auto& pending = queue->pending_hashes;
      if (std::find(pending.begin(), pending.end(), file_hash) == pending.end()) {
        pending.emplace_back(file_hash);
        set_analysis_status(file_hash, QueuedStatus::queued());
      }
      // The worker is the one analysing this song: it is running and takes the redo next.
      redone = true;
    }
  }
  if (redone) {
    if (analyzing) interrupt_analyzer_request();
    return 1;
  }
  clear();
  return enqueue_song(file_hash);
}

// Lines of the transcript's segments, trimmed, empty ones dropped; none when the transcript
// cannot be read or is no transcript. A transcript without segments, or a segment without a
// text, gives no line for it.
std::optional<std::vector<std::string>> transcript_lines(const std::filesystem::path& transcript) {
  const std::optional<std::string> text = read_file(transcript);
  if (!text) return std::nullopt;
  TranscriptShape shape;
  try {
    shape = read_transcript_shape(*text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (const Segment& segment : shape.segments) {
    const std::string_view trimmed = trim_unicode_white_space(segment.text);
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

// False when the lyrics could not be written: the transcript then holds the only copy of them.
bool materialize_lyrics(const std::filesystem::path& dir, std::string_view file_hash) {
  if (!is_file_hash(file_hash)) return true;
  // Only a lyrics file that reads as one keeps the lyrics: an empty or broken one, or a folder
  // at its name, is written anew from the transcript (or, failing that, the song stays).
  if (read_lyrics_file(dir, file_hash)) return true;
  const std::optional<std::vector<std::string>> lines =
      transcript_lines(transcript_path(dir, file_hash));
  if (!lines || lines->empty()) return true;
  try {
    write_lyrics_lines(dir, file_hash, *lines);
    return true;
  } catch (const CoreError& failure) {
    log_warn("[analyzer] Failed to materialize lyrics from transcript for " +
             std::string(file_hash) + ": " + failure.what() + "; the song is left as it is");
    return false;
  }
}

}  // namespace

std::vector<std::string> resolve_song_target(const SongTarget& target, SongSelection selection) {
  return without_repeats(select_hashes(target, selection));
}

std::size_t enqueue(const SongTarget& target) {
  if (const auto* list = std::get_if<SongTarget::Hashes>(&target.target)) {
    return enqueue_hashes(list->hashes, false);
  }
  return enqueue_hashes(select_hashes(target, SongSelection::Unanalysed), true);
}

std::size_t cancel_analysis(const SongTarget& target) {
  const std::vector<std::string> hashes = resolve_song_target(target, SongSelection::InQueue);
  const AnalysisQueue persisted = load_analysis_queue();
  bool some_analyzing = false;
  for (const auto& [hash, status] : persisted.entries) {
    some_analyzing |= std::holds_alternative<QueuedStatus::Analyzing>(status.state);
  }

  std::vector<std::string> cancelled;
  bool interrupt = false;
  {
    LockedAnalysisQueue queue = lock_analysis_queue();
    for (const std::string& hash : hashes) {
      const auto row = persisted.entries.find(hash);
      const bool row_analyzing = row != persisted.entries.end() &&
                                 std::holds_alternative<QueuedStatus::Analyzing>(row->second.state);
      const bool row_active = row != persisted.entries.end() &&
                              !std::holds_alternative<QueuedStatus::Failed>(row->second.state);
      const bool current_active = queue->current_hash == hash && (some_analyzing || row_active);
      auto& pending = queue->pending_hashes;
      const bool in_pending = std::find(pending.begin(), pending.end(), hash) != pending.end();
      if (!in_pending && !row_active && !current_active) continue;

      std::erase(pending, hash);
      if (row_analyzing || current_active) queue->cancelled_hashes.insert(hash);
      if (row_analyzing || (some_analyzing && current_active)) interrupt = true;
      cancelled.push_back(hash);
    }
    // Deleted under the queue lock, so that a song queued again right after cannot lose its
    // new row to this cancellation.
    for (const std::string& hash : cancelled) {
      try {
        remove_queue_entry(hash);
      } catch (const CoreError&) {
      }
    }
  }
  for (const std::string& hash : cancelled) {
    remove_force_transcribe_hash(hash);
    remove_skip_transcription_hash(hash);
  }
  if (interrupt) interrupt_analyzer_request();
  return cancelled.size();
}

std::size_t reset_song_analysis(std::string_view file_hash, bool full) {
  const std::filesystem::path dir = songs_cache_for_reset();
  return clear_and_queue(file_hash, [&] {
    if (full) {
      remove_song_cache_files(dir, file_hash);
    } else if (is_file_hash(file_hash)) {
      remove_transcript_file(dir, file_hash);
      remove_tempo_transcripts(dir, file_hash);
      remove_file_quietly(lyrics_path(dir, file_hash));
    }
    update_song_analysis_fields(std::string(file_hash), false, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt);
  });
}

std::size_t reanalyze_full(const SongTarget& target) {
  std::size_t count = 0;
  for (const std::string& hash : resolve_song_target(target, SongSelection::Reanalysable)) {
    if (keeps_its_analysis(hash)) continue;
    reset_song_analysis(hash, true);
    ++count;
  }
  return count;
}

std::size_t reanalyze_transcript(const SongTarget& target,
                                 const std::optional<std::string>& language) {
  std::size_t count = 0;
  for (const std::string& hash : resolve_song_target(target, SongSelection::Retranscribable)) {
    if (keeps_its_analysis(hash)) continue;
    store_language_override(hash, language);
    reset_song_analysis(hash, false);
    ++count;
  }
  return count;
}

std::size_t reanalyze_force_transcribe(const SongTarget& target) {
  std::size_t count = 0;
  for (const std::string& hash : resolve_song_target(target, SongSelection::Retranscribable)) {
    if (keeps_its_analysis(hash)) continue;
    insert_force_transcribe_hash(hash);
    reset_song_analysis(hash, false);
    ++count;
  }
  return count;
}

std::size_t realign(const SongTarget& target, const std::optional<std::string>& language) {
  std::size_t count = 0;
  for (const std::string& hash : resolve_song_target(target, SongSelection::Retranscribable)) {
    if (keeps_its_analysis(hash)) continue;
    const std::filesystem::path dir = songs_cache_for_reset();
    // The lyrics are written before the transcript goes, and a song whose lyrics cannot be
    // written keeps its transcript.
    if (!materialize_lyrics(dir, hash)) continue;
    store_language_override(hash, language);
    std::optional<std::string> kept_language;
    try {
      if (const std::optional<Song> song = get_song_by_hash(hash)) kept_language = song->language;
    } catch (const CoreError&) {
    }
    clear_and_queue(hash, [&] {
      if (is_file_hash(hash)) {
        remove_transcript_file(dir, hash);
        remove_tempo_transcripts(dir, hash);
      }
      update_song_analysis_fields(hash, false, language ? language : kept_language, std::nullopt,
                                  std::nullopt, std::nullopt);
    });
    ++count;
  }
  return count;
}

std::size_t delete_song_cache(const SongTarget& target) {
  std::size_t count = 0;
  for (const std::string& hash : resolve_song_target(target, SongSelection::Reanalysable)) {
    if (keeps_its_analysis(hash)) continue;
    remove_song_cache_files(songs_cache_for_reset(), hash);
    update_song_analysis_fields(hash, false, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt);
    ++count;
  }
  return count;
}

std::size_t refresh_metadata(const SongTarget& target) {
  const std::unique_ptr<SourceProvider> provider = build_source_provider(load_app_config());
  if (!provider) throw CoreError::message("no active library source");
  const std::filesystem::path dir = ensure_songs_cache_dir();
  const std::vector<std::string> hashes = resolve_song_target(target, SongSelection::WithoutBundle);

  std::size_t count = 0;
  std::vector<std::string> failures;
  for (const std::string& hash : hashes) {
    try {
      std::optional<Song> song = get_song_by_hash(hash);
      if (!song || song->usdx) continue;
      provider->refresh_song(*song, dir);
      update_song(hash, *song);
      ++count;
    } catch (const CoreError& error) {
      failures.push_back(hash + ": " + error.what());
    }
  }
  if (failures.empty()) return count;
  std::string joined;
  for (const std::string& failure : failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  throw CoreError::message("Updated " + std::to_string(count) + " song(s); " +
                           std::to_string(failures.size()) + " failed: " + joined);
}

}  // namespace quill::core
