#include "scanner/library_scanner.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyzer/analysis_commands.hpp"
#include "analyzer/analysis_job.hpp"
#include "cache/song_cache_files.hpp"
#include "common/hex_digits.hpp"
#include "common/utf8.hpp"
#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "json/record.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/listing/song_filters.hpp"
#include "library_db/records/legacy_import.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "song/transcript_header.hpp"
#include "source/factory/source_factory.hpp"

namespace quill::core {

namespace {

// One write per line, so that the lines of concurrent threads never mix.

constexpr std::string_view kTranscriptSuffix = "_transcript.json";

// "<32 hex digits>_transcript.json"; the digits may be of either case, as the file was named.
bool is_cached_transcript_name(std::string_view name) {
  if (name.size() != 32 + kTranscriptSuffix.size() || !name.ends_with(kTranscriptSuffix)) {
    return false;
  }
  for (std::size_t i = 0; i < 32; ++i) {
    if (!is_hex_digit(name[i])) return false;
  }
  return true;
}

std::string stored_library_label() {
  try {
    return load_library_meta().folder;
  } catch (const CoreError&) {
    return {};
  }
}

// The library holds another source's songs: they and their queue rows go, and the meta row
// takes the new label with a count of 0 until the first sync writes it.
void empty_library(const std::string& label) {
  try {
    replace_all_songs({});
  } catch (const CoreError&) {
  }
  try {
    clear_analysis_queue();
  } catch (const CoreError&) {
  }
  try {
    set_library_meta(label, 0);
  } catch (const CoreError&) {
  }
}

std::unordered_set<std::string> cached_transcript_hashes(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) {
    throw CoreError::message("Cannot read cache folder: " +
                             std::string(CoreError::io(error).what()));
  }
  std::unordered_set<std::string> hashes;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const std::string name = entries->path().filename().string();
    if (!is_valid_utf8(name) || !is_cached_transcript_name(name)) continue;
    hashes.insert(name.substr(0, 32));
  }
  return hashes;
}

using P = json::Presence;

// Scan threads still running; wait_for_scans() waits for it to reach zero.
std::atomic<int> g_running_scans{0};

// The newest scan as the pages see it. A scan's end counts only while no newer scan has begun;
// generations only grow, so the newest one begun wins also when two threads race.
class ScanStateCell {
 public:
  void begin(std::uint64_t generation) {
    const std::lock_guard lock(mutex_);
    if (generation <= generation_) return;
    generation_ = generation;
    scanning_ = true;
    unreadable_ = 0;
    failure_.reset();
  }
  // `failure`: why the scan failed, none when it did not.
  void end(std::uint64_t generation, std::uint64_t unreadable,
           std::optional<std::string> failure = std::nullopt) {
    const std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    scanning_ = false;
    unreadable_ = unreadable;
    failure_ = std::move(failure);
  }
  void fill(SongsMeta& meta) {
    const std::lock_guard lock(mutex_);
    meta.scanning = scanning_;
    meta.unreadable_count = unreadable_;
    meta.scan_error = failure_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  bool scanning_ = false;
  std::uint64_t unreadable_ = 0;
  std::optional<std::string> failure_;
};

// Reached from detached scan threads: never destroyed.
ScanStateCell& scan_state() {
  static ScanStateCell* const cell = new ScanStateCell;
  return *cell;
}

// Ends the scan of `generation` as failed, logs the failure and tells it to whoever started the
// scan; the pages read it from the library's counts until the next scan starts.
void scan_failed(std::uint64_t generation, std::uint64_t unreadable,
                 const ScanFailureReport& on_failure, const std::string& reason) {
  scan_state().end(generation, unreadable, reason);
  log_warn("[scanner] Scan failed: " + reason);
  if (on_failure) on_failure(reason);
}

// The end of a scan's state, whichever way the scope that holds it is left: a scan that is not
// ended (finish), failed (fail) or handed to its thread (hand_over) by then ends as it stands,
// so that no early return or exception leaves the library "scanning" for good.
class ScanEnd {
 public:
  ScanEnd(std::uint64_t generation, const ScanFailureReport& on_failure)
      : generation_(generation), on_failure_(on_failure) {}
  ScanEnd(const ScanEnd&) = delete;
  ScanEnd& operator=(const ScanEnd&) = delete;
  ~ScanEnd() {
    if (open_) scan_state().end(generation_, unreadable_);
  }

  void finish() {
    if (std::exchange(open_, false)) scan_state().end(generation_, unreadable_);
  }
  void fail(const std::string& reason) {
    if (std::exchange(open_, false)) scan_failed(generation_, unreadable_, on_failure_, reason);
  }
  // The scan's thread ends it from now on.
  void hand_over() { open_ = false; }
  // The files of the scan that could not be read, as its sync counts them.
  std::uint64_t& unreadable() { return unreadable_; }

 private:
  std::uint64_t generation_;
  const ScanFailureReport& on_failure_;
  std::uint64_t unreadable_ = 0;
  bool open_ = true;
};

void scan_thread(std::unique_ptr<SourceProvider> provider, std::uint64_t generation,
                 const ScanFailureReport& on_failure) {
  run_library_scan(std::move(provider), generation, on_failure);
  g_running_scans.fetch_sub(1, std::memory_order_release);
  g_running_scans.notify_all();
}

constexpr auto kReconcileSummary = json::record(
    "CacheReconcileSummary", json::field("matched", P::Required, &CacheReconcileSummary::matched),
    json::field("updated", P::Required, &CacheReconcileSummary::updated),
    json::field("skipped", P::Required, &CacheReconcileSummary::skipped));

}  // namespace

void reconcile_summary_to_value(json::Encoder& out, const CacheReconcileSummary& summary) {
  kReconcileSummary.write(out, summary);
}

void check_library_source(const LibrarySource& source) {
  AppConfig settings;
  settings.library_source = source;
  std::unique_ptr<SourceProvider> provider;
  try {
    provider = build_source_provider(settings);
  } catch (const CoreError&) {
    return;  // a kind this build cannot scan yet: the scan says so
  }
  if (provider) provider->check_reachable();
}

void trigger_scan(ScanFailureReport on_failure) {
  const std::uint64_t generation = next_scan_generation();
  // Under way from here, so that no poll takes the emptied library for the scan's result.
  scan_state().begin(generation);
  ScanEnd end(generation, on_failure);
  std::unique_ptr<SourceProvider> provider;
  std::string label;
  try {
    provider = build_source_provider(load_app_config());
    if (!provider) {
      end.finish();
      log_warn("[scanner] No library source configured; ignoring scan request");
      return;
    }
    label = provider->label();
  } catch (const CoreError& error) {
    end.fail(error.what());
    return;
  }
  if (!provider->holds_library(stored_library_label())) {
    // A source that cannot be read would leave the library empty: keep it until it can.
    try {
      provider->check_readable();
    } catch (const CoreError& error) {
      end.fail(error.what());
      return;
    }
    empty_library(label);
  }
  g_running_scans.fetch_add(1, std::memory_order_relaxed);
  try {
    std::thread(scan_thread, std::move(provider), generation, on_failure).detach();
    end.hand_over();
  } catch (const std::system_error& error) {
    g_running_scans.fetch_sub(1, std::memory_order_relaxed);
    end.fail(std::string("could not start the scan thread: ") + error.what());
  }
}

SongsMeta songs_meta_with_scan_state() {
  // The state first: counts read after a scan's end are its final ones.
  SongsMeta state;
  scan_state().fill(state);
  SongsMeta meta = load_songs_meta_or_default();
  // The import of the legacy store fills the library too, and its progress is the counts'.
  meta.scanning = state.scanning || legacy_import_progress().running;
  meta.unreadable_count = state.unreadable_count;
  meta.scan_error = std::move(state.scan_error);
  return meta;
}

void wait_for_scans() {
  for (int running = g_running_scans.load(std::memory_order_acquire); running != 0;
       running = g_running_scans.load(std::memory_order_acquire)) {
    g_running_scans.wait(running, std::memory_order_acquire);
  }
}

void run_library_scan(std::unique_ptr<SourceProvider> provider, std::uint64_t generation,
                      const ScanFailureReport& on_failure) {
  ScanEnd end(generation, on_failure);
  try {
    const std::filesystem::path dir = ensure_songs_cache_dir();
    // Indexes that an earlier first store could not make as it ended: until they are made, the
    // library takes a second song of a stored path from another program.
    make_missing_indexes();
    provider->sync(
        SyncContext{dir, generation, [&](std::uint64_t count) { end.unreadable() = count; }});
  } catch (const std::exception& error) {
    end.fail(error.what());
    return;
  }
  end.finish();
  if (current_scan_generation() != generation) return;
  if (load_app_config().auto_analyze == true) {
    try {
      enqueue(SongTarget::whole_library());
    } catch (const CoreError&) {
    }
  }
}

CacheReconcileSummary reconcile_cache() {
  const std::filesystem::path dir = ensure_songs_cache_dir();
  const std::unordered_set<std::string> cached = cached_transcript_hashes(dir);
  const std::vector<std::string> candidates =
      select_songs_by_filter(LibraryMenuFilters{}, SongSelection::Reconcilable);
  const std::unordered_set<std::string> library(candidates.begin(), candidates.end());

  CacheReconcileSummary summary;
  for (const std::string& hash : cached) {
    if (!library.contains(hash)) continue;
    ++summary.matched;
    const std::optional<TranscriptHeader> header = read_transcript_meta(dir, hash);
    if (header && is_song_cache_complete(dir, hash)) {
      try {
        remove_queue_entry(hash);
      } catch (const CoreError&) {
      }
      if (update_song_analysis_fields(hash, true, header->language, header->transcript_source,
                                      header->key, header->tempo)) {
        ++summary.updated;
      }
    } else {
      log_warn("[scanner] Cached analysis for " + hash + " is incomplete; leaving song unanalyzed");
      ++summary.skipped;
    }
  }
  log_info("[scanner] Cache reconcile: " + std::to_string(summary.matched) +
           " library song(s) have a cached transcript, " + std::to_string(summary.updated) +
           " marked analyzed, " + std::to_string(summary.skipped) + " incomplete");
  return summary;
}

}  // namespace quill::core
