#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backgrounds/stock_videos/stock_video_flavors.hpp"
#include "json/value.hpp"

namespace quill::core {

// Stock videos: silent looping clips found on the stock-video service by mood ("flavour") and
// cached in <videos_dir>/<flavour>/<service id>.mp4, at most six per flavour.

// Where and how the service is asked.
struct StockVideoService {
  // The service's address without the search path: QUILLBORANT_PIXABAY_URL, else
  // "https://pixabay.com".
  std::string base_url;
  // The account key: QUILLBORANT_PIXABAY_KEY, else the key the program was built with, trimmed.
  // It never appears in messages or logs.
  std::string key;
  // Video addresses come from the service's answers: only https is fetched.
  bool https_only_downloads = true;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(20);
  // A transfer that gets no byte for this long is given up.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
  // A video larger than this is not kept.
  std::uint64_t max_video_bytes = std::uint64_t{256} << 20;
};

StockVideoService default_stock_video_service();

struct StockVideoHit {
  std::string url;
  std::filesystem::path path;
  friend bool operator==(const StockVideoHit&, const StockVideoHit&) = default;
};

// <videos_dir>/<flavour>, created with its parents when missing (a failure is ignored: the
// steps after it fail or find nothing).
std::filesystem::path stock_video_dir(StockVideoFlavor flavor);

// The flavour's cached videos (the entries whose extension is exactly "mp4"), sorted by path.
std::vector<std::filesystem::path> list_cached_stock_videos(StockVideoFlavor flavor);

// The cached list in random order, as texts (U+FFFD for bytes that are not UTF-8).
std::vector<std::string> shuffled_cached_stock_videos(StockVideoFlavor flavor);

// The video with the oldest modification time (whole milliseconds; unreadable counts as 0) other
// than `excluded`; equal times go to the path that sorts first. None without a candidate.
std::optional<std::filesystem::path> pick_stock_video_to_evict(
    const std::vector<std::filesystem::path>& cached,
    const std::optional<std::filesystem::path>& excluded);

// One usable hit of a search answer: its id (0 when missing or not a non-negative integer) and
// videos.large.url, else videos.medium.url. None when it has neither address.
std::optional<StockVideoHit> stock_video_hit_from_json(const json::Value& hit,
                                                       const std::filesystem::path& folder);

// Searches the service for one of the flavour's terms (chosen at random, as is the order) and
// returns the usable hits shuffled. Throws CoreError with a text that names neither the key nor
// the request's address; "No hits in Pixabay response" when the answer has no hits list.
// `total` bounds the whole request. Any thread.
std::vector<StockVideoHit> search_stock_videos(
    StockVideoFlavor flavor, const StockVideoService& service,
    std::optional<std::chrono::milliseconds> total = std::nullopt);

// Downloads the video to `path` through a temporary ".part" file of a unique name beside it,
// renamed into place only when complete: a failed download leaves no file that counts as
// cached. Throws CoreError; its text never holds the address. Any thread.
void download_stock_video(const std::string& url, const std::filesystem::path& path,
                          const StockVideoService& service,
                          std::optional<std::chrono::milliseconds> total = std::nullopt);

// Whether `name` is a download's temporary ("<id>.mp4.XXXXXX.part").
bool is_stock_video_temporary(std::string_view name);
// Removes the temporaries of downloads that a kill or a power loss cut short from every
// flavour's folder; each download does it in its own folder first, and start-up in all. Any
// thread.
void remove_stale_stock_video_temporaries();

}  // namespace quill::core
