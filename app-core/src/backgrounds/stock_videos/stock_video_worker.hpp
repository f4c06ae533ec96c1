#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "backgrounds/background_records.hpp"
#include "backgrounds/stock_videos/stock_video_service.hpp"

namespace quill::core {

// The right to change one flavour's cache: only one worker or prefetch holds it at a time, so
// two of them never download into or delete from the same folder. Released when destroyed.
class StockVideoTurn {
 public:
  StockVideoTurn(StockVideoTurn&& other) noexcept;
  StockVideoTurn& operator=(StockVideoTurn&&) = delete;
  ~StockVideoTurn();

  StockVideoFlavor flavor() const { return flavor_; }

 private:
  friend std::optional<StockVideoTurn> try_take_stock_video_turn(StockVideoFlavor);
  friend std::optional<StockVideoTurn> take_stock_video_turn_before(
      StockVideoFlavor, std::chrono::steady_clock::time_point);
  explicit StockVideoTurn(StockVideoFlavor flavor) : flavor_(flavor) {}
  StockVideoFlavor flavor_;
  bool owned_ = true;
};

// The flavour's turn, or none while another holds it. Any thread.
std::optional<StockVideoTurn> try_take_stock_video_turn(StockVideoFlavor flavor);
// Waits for the turn until `deadline`; none when it did not come in time. Any thread.
std::optional<StockVideoTurn> take_stock_video_turn_before(
    StockVideoFlavor flavor, std::chrono::steady_clock::time_point deadline);
// Waits until no turn is held (for tests, which outlive the workers); false on time-out.
bool wait_for_stock_video_work(std::chrono::milliseconds timeout);

using StockVideoAnnouncer = std::function<void(const PixabayVideoDownloaded&)>;

// Tops the flavour's cache up to six videos from one search and, when a further new video is
// left once six are there, replaces the oldest with it. Trims a cache above six first. Every
// video saved is announced, with the video deleted to make room when there was one; every video
// trimmed away is announced too, as evicted beside a video that stays, so that pages stop
// playing it. Failures end the work or skip the video silently. Runs on the caller's thread
// while it holds `turn`.
void stock_video_download_worker(const StockVideoTurn& turn, const StockVideoService& service,
                                 const StockVideoAnnouncer& announce);

// The first-run setup's step: at most one video for each flavour without a cached one, within
// `budget` in all. Reports progress texts that begin with the flavour's name, and at the end,
// when a flavour was left without videos by a failure, that stock videos could not be fetched.
// Never fails. Runs on the caller's (the setup's) thread.
void prefetch_stock_videos(const std::function<void(std::string)>& report,
                           const StockVideoService& service,
                           std::chrono::milliseconds budget = std::chrono::minutes(4));

inline constexpr std::string_view kStockVideosNotFetched =
    "Stock videos could not be fetched; they will be fetched when a video background is chosen";

}  // namespace quill::core
