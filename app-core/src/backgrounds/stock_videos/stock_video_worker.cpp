/*
 * Fills and trims the on-disk cache of stock videos, one flavour at a time. A caller first obtains
 * a turn from the shared table of held flavours, and the turn's destructor gives it back and wakes
 * the waiters. The download worker borrows a turn taken by its caller, searches once, then trims,
 * tops up or replaces videos and announces the changes. The prefetch takes the turns itself, one
 * flavour after another, and spends one shared time budget on fetching a first video where none is
 * cached.
 */
#include "backgrounds/stock_videos/stock_video_worker.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core_error/core_error.hpp"
#include "log/log.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The mutex guards `held`, and `changed` is signalled after each release. A flavour's numeric
// value is its index in `held`, so each value must stay below the size of kStockVideoFlavors.
struct TurnTable {
  std::mutex mutex;
  std::condition_variable changed;
  std::array<bool, kStockVideoFlavors.size()> held{};
};

// Reached from detached worker threads: never destroyed.
TurnTable& turn_table() {
  static TurnTable& table = *new TurnTable;
  return table;
}

// An error while looking counts as not there.
bool on_disk(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Less than this left of the budget is not worth a request.
constexpr std::chrono::seconds kShortestStep(1);

// The time left before `deadline`, at least a millisecond so that it still bounds a request.
std::chrono::milliseconds time_left(Clock::time_point deadline) {
  // The cast drops fractions, so 0.6 ms left becomes 0, and a deadline already past gives a
  // negative count; both are raised to 1 ms.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace

// Ownership passes to the new object, so a turn is released once however often it is moved.
StockVideoTurn::StockVideoTurn(StockVideoTurn&& other) noexcept
    : flavor_(other.flavor_), owned_(std::exchange(other.owned_, false)) {}

StockVideoTurn::~StockVideoTurn() {
  // This must come before the lock. The functions that take a turn move a temporary into their
  // result and destroy it while they still hold the mutex, so locking here for a moved-from turn
  // would deadlock.
  if (!owned_) return;
  TurnTable& table = turn_table();
  {
    const std::lock_guard lock(table.mutex);
    table.held[static_cast<std::size_t>(flavor_)] = false;
  }
  // Everyone is woken because the waiters wait for different things: one flavour each, or no turn
  // held at all. Waking a single one could pick a waiter whose condition is still false.
  table.changed.notify_all();
}

std::optional<StockVideoTurn> try_take_stock_video_turn(StockVideoFlavor flavor) {
  TurnTable& table = turn_table();
  const std::lock_guard lock(table.mutex);
  bool& held = table.held[static_cast<std::size_t>(flavor)];
  if (held) return std::nullopt;
  held = true;
  return StockVideoTurn(flavor);
}

std::optional<StockVideoTurn> take_stock_video_turn_before(StockVideoFlavor flavor,
                                                           Clock::time_point deadline) {
  TurnTable& table = turn_table();
  std::unique_lock lock(table.mutex);
  bool& held = table.held[static_cast<std::size_t>(flavor)];
  // The condition is tested before any waiting, so a free turn is granted even when the deadline
  // has passed. The mutex is held again on return, so nobody can take the turn between the test
  // and the assignment.
  if (!table.changed.wait_until(lock, deadline, [&] { return !held; })) return std::nullopt;
  held = true;
  return StockVideoTurn(flavor);
}

// The answer holds only for the moment of the test: a new turn can be taken as soon as the mutex
// is released.
bool wait_for_stock_video_work(std::chrono::milliseconds timeout) {
  TurnTable& table = turn_table();
  std::unique_lock lock(table.mutex);
  return table.changed.wait_for(lock, timeout, [&] {
    return std::none_of(table.held.begin(), table.held.end(), [](bool held) { return held; });
  });
}

void stock_video_download_worker(const StockVideoTurn& turn, const StockVideoService& service,
                                 const StockVideoAnnouncer& announce) {
  const StockVideoFlavor flavor = turn.flavor();
  std::vector<StockVideoHit> hits;
  try {
    // The search comes before any change on disk, so when it fails even a cache above the limit
    // stays as it is.
    hits = search_stock_videos(flavor, service);
  } catch (const CoreError&) {
    return;  // the page goes on with what it has
  }
  const auto emit = [&](const fs::path& path, const std::optional<fs::path>& evicted) {
    announce(PixabayVideoDownloaded{
        .flavor = std::string(stock_video_flavor_name(flavor)),
        .path = display_path(path),
        .evicted_path = evicted ? std::optional<std::string>(display_path(*evicted)) : std::nullopt,
    });
  };

  std::vector<fs::path> cached = list_cached_stock_videos(flavor);
  while (cached.size() > kStockVideoCacheLimit) {
    const std::optional<fs::path> victim = pick_stock_video_to_evict(cached, std::nullopt);
    if (!victim) break;
    std::error_code ec;
    const bool removed = fs::remove(*victim, ec);
    // The victim leaves the list even when its deletion failed; otherwise the loop would pick the
    // same file again and never end.
    cached.erase(std::find(cached.begin(), cached.end(), *victim));
    // Pages playing the trimmed video learn that it is gone; the video named beside it stays.
    if (removed) emit(cached.back(), victim);
  }

  // Set only when an unsaved hit is met with the cache at its limit. With four cached and two new
  // hits, both are saved and it stays false; a third new hit sets it.
  bool full = false;
  for (const StockVideoHit& hit : hits) {
    // This also skips a hit that occurs twice in the answer, once its first copy is saved.
    if (on_disk(hit.path)) continue;
    if (cached.size() >= kStockVideoCacheLimit) {
      full = true;
      break;
    }
    try {
      download_stock_video(hit.url, hit.path, service);
    } catch (const CoreError&) {
      continue;
    }
    cached.push_back(hit.path);
    emit(hit.path, std::nullopt);
  }
  if (!full) return;

  // Six are there and a new video is left: it replaces the oldest.
  for (const StockVideoHit& hit : hits) {
    if (on_disk(hit.path)) continue;
    try {
      download_stock_video(hit.url, hit.path, service);
    } catch (const CoreError&) {
      return;
    }
    cached.push_back(hit.path);
    // The new video is already saved, so a failed download costs no old one. It is excluded here
    // so that it cannot be chosen itself.
    const std::optional<fs::path> victim = pick_stock_video_to_evict(cached, hit.path);
    if (victim) {
      std::error_code ignored;
      fs::remove(*victim, ignored);
    }
    emit(hit.path, victim);
    return;
  }
}

void prefetch_stock_videos(const std::function<void(std::string)>& report,
                           const StockVideoService& service, std::chrono::milliseconds budget) {
  // One deadline covers all flavours, so a slow one leaves less time for those after it.
  const Clock::time_point deadline = Clock::now() + budget;
  bool failed = false;
  for (const StockVideoFlavor flavor : kStockVideoFlavors) {
    const std::string name(stock_video_flavor_name(flavor));
    // A worker that fills this flavour now is waited for, within the budget.
    const std::optional<StockVideoTurn> turn = Clock::now() + kShortestStep < deadline
                                                   ? take_stock_video_turn_before(flavor, deadline)
                                                   : std::nullopt;
    if (!turn) {
      report(name + ": skipped (time limit reached)");
      failed = true;
      continue;
    }
    // Checked only once the turn is held, so that videos a worker has just saved are seen. The
    // turn is released at the end of each pass, `continue` included.
    if (!list_cached_stock_videos(flavor).empty()) {
      report(name + ": already cached");
      continue;
    }
    report(name + ": fetching listing...");
    std::vector<StockVideoHit> hits;
    try {
      hits = search_stock_videos(flavor, service, time_left(deadline));
    } catch (const CoreError& error) {
      report(name + ": listing failed (" + error.what() + ")");
      failed = true;
      continue;
    }
    const auto next = std::find_if(hits.begin(), hits.end(),
                                   [](const StockVideoHit& hit) { return !on_disk(hit.path); });
    // This does not count as a failure, so it does not by itself bring the closing message.
    if (next == hits.end()) {
      report(name + ": no videos available");
      continue;
    }
    report(name + ": downloading...");
    try {
      // The remaining time is computed afresh, so what the search used is no longer available to
      // the download.
      download_stock_video(next->url, next->path, service, time_left(deadline));
    } catch (const CoreError& error) {
      report(name + ": download failed");
      log_warn("[setup] Prefetch: failed for " + name + ": " + error.what());
      failed = true;
      continue;
    }
    report(name + ": ready");
    log_info("[setup] Prefetch: saved " + display_path(next->path) + " for " + name);
  }
  if (failed) report(std::string(kStockVideosNotFetched));
}

}  // namespace quill::core
