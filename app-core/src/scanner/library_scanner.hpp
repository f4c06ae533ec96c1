#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/library_source.hpp"
#include "json/writer.hpp"
#include "song/library_listing.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// What reconcile_cache found: candidate songs with a cached transcript (`matched`), of those the
// ones stored as analysed (`updated`) and the ones left alone because their cached analysis is
// incomplete (`skipped`).
struct CacheReconcileSummary {
  std::uint64_t matched = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;

  friend bool operator==(const CacheReconcileSummary&, const CacheReconcileSummary&) = default;
};

// {"matched": n, "updated": n, "skipped": n}, in this order.
void reconcile_summary_to_value(json::Encoder& out, const CacheReconcileSummary& summary);

// Told why a scan failed, with the text the log gives after "Scan failed: ". Called at most once
// per scan: on the thread of trigger_scan when the scan cannot start, otherwise on the scan
// thread, also when a newer scan superseded the failed one. Must not throw.
using ScanFailureReport = std::function<void(const std::string& reason)>;

// Starts a scan of the configured source and returns. A new scan generation is drawn first, so a
// running scan is superseded even when no new one starts. When the source's label differs from
// the one the library was filled from (`holds_library`), the songs, the queue rows and the meta
// row are emptied before the scan thread starts; a source that cannot be read
// (`check_readable`) then starts no scan and empties nothing. Never throws; every problem is
// logged, and a failed scan is also told to `on_failure` (when it is set). Any thread.
void trigger_scan(ScanFailureReport on_failure);

// The library's counts and label (load_songs_meta_or_default) with the state of the newest scan:
// whether it is still under way (or the legacy store is being imported) and, once it has ended,
// how many song files it could not read and, when it failed, why (the text the log gives after
// "Scan failed: "), until the next scan starts. Before the first scan of the process no scan is
// under way and none is counted unreadable; a scan that could not start has failed. Any thread.
SongsMeta songs_meta_with_scan_state();

// Returns once no scan thread started by trigger_scan is running: for tests, which must not end
// while a scan still reaches the library. Any thread.
void wait_for_scans();

// Throws CoreError when the source cannot be read now (a folder that is not there or cannot be
// listed, a media server that does not answer or refuses the account), for a command to refuse
// it before it is stored. A media-server source is asked once over the network. Any thread;
// blocking.
void check_library_source(const LibrarySource& source);

// The scan thread's body: makes the library's indexes that an earlier store could not
// (make_missing_indexes), syncs the provider under `generation` and, when that succeeded
// and no newer scan started meanwhile, queues the library for analysis if auto_analyze is on. A
// failure (no songs cache directory, the indexes, the sync's error) is logged and told to
// `on_failure` (when it is set). Never throws.
void run_library_scan(std::unique_ptr<SourceProvider> provider, std::uint64_t generation,
                      const ScanFailureReport& on_failure);

// Marks as analysed every unanalysed song (not queued or analysing, no UltraStar bundle) whose
// transcript and stems already lie in the songs cache, taking language, source, key and tempo
// from the transcript. Throws CoreError "could not create cache directory: ...", "Cannot read
// cache folder: ..." or the selection's error; the database is unchanged then. Any thread;
// blocking (reads the cache folder and every matching transcript).
CacheReconcileSummary reconcile_cache();

}  // namespace quill::core
