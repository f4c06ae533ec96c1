/*
 * Finds stock videos on Pixabay and keeps them as .mp4 files in one cache folder per flavor. A
 * search picks a random term and order for the flavor, and turns each usable hit into an address
 * paired with the cache path it would be saved under; a download takes such a pair and fills the
 * path through a held temporary. Listing and shuffling read the folder itself, so the files are
 * the only record of what is cached. The eviction helper just names a file; deleting it is left to
 * the caller.
 */
#include "backgrounds/stock_videos/stock_video_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "core_error/core_error.hpp"
#include "http_text/percent_encoding.hpp"
#include "json/text_decoder.hpp"
#include "net/http_client.hpp"
#include "paths/directories.hpp"
#include "platform/held_temporary.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

#ifndef QUILL_PIXABAY_KEY
// Used when the build defines no key of its own; the environment variable read in
// default_stock_video_service takes precedence over either.
#define QUILL_PIXABAY_KEY "00000000-0000000000000000000000000"
#endif

namespace quill::core {

namespace fs = std::filesystem;

namespace {

// Caps the search answer, 10 MiB. Video downloads have their own limit in the service object.
constexpr std::size_t kMaxAnswerBytes = std::size_t{10} << 20;

struct FlavorRow {
  std::string_view category;
  std::array<std::string_view, 5> terms;
};

// Indexed by the numeric value of StockVideoFlavor, so the rows must keep the enumeration's order:
// Space is 2 and gives the "science" row. The category is what the service is asked for and
// differs from the flavor's folder name.
constexpr std::array<FlavorRow, 5> kRows = {{
    {"nature",
     {"nature landscape aerial", "forest trees cinematic", "mountain scenery drone",
      "sunset clouds timelapse", "waterfall tropical scenic"}},
    {"animals",
     {"underwater coral reef", "deep sea fish", "ocean jellyfish", "tropical fish underwater",
      "sea turtle underwater"}},
    {"science",
     {"galaxy stars universe", "nebula deep space", "aurora borealis sky", "earth orbit space",
      "milky way night sky"}},
    {"buildings",
     {"city skyline night", "city traffic timelapse", "neon lights city", "urban aerial night",
      "highway traffic night"}},
    {"places",
     {"countryside meadow aerial", "farm fields drone", "rolling hills green",
      "village landscape scenic", "pastoral landscape sunset"}},
}};

std::mt19937_64 seeded_generator() {
  std::random_device device;
  // One draw fills the upper 32 bits of the seed and the other the lower 32.
  return std::mt19937_64((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

// Gives null for a value that is not an object as well as for a key that is not there, so lookups
// into an answer of unexpected shape need no type checks of their own. The pointer leads into
// `value` and lives no longer than it.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<std::string> video_url(const json::Value& hit, std::string_view size) {
  const json::Value* videos = member(hit, "videos");
  const json::Value* rendition = videos != nullptr ? member(*videos, size) : nullptr;
  const json::Value* url = rendition != nullptr ? member(*rendition, "url") : nullptr;
  // The service names a rendition it does not have with an empty address.
  if (url == nullptr || !url->is_string() || url->as_string().empty()) return std::nullopt;
  return url->as_string();
}

std::int64_t modified_millis(const fs::path& path) {
  struct stat info {};
  // A file that cannot be examined counts as time 0, which makes it the first choice for eviction.
  if (::stat(path.c_str(), &info) != 0) return 0;
  // Whole milliseconds: 1700000000 s and 250000000 ns give 1700000000250. Times before 1970 are
  // raised to 0 below.
  const std::int64_t millis =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  return std::max<std::int64_t>(millis, 0);
}

}  // namespace

StockVideoService default_stock_video_service() {
  StockVideoService service;
  const char* base = std::getenv("QUILLBORANT_PIXABAY_URL");
  // A variable that is set but empty counts as unset. Trailing slashes are then cut because the
  // search appends "/api/videos/".
  service.base_url = base != nullptr && *base != '\0' ? base : "https://pixabay.com";
  while (service.base_url.ends_with('/')) service.base_url.pop_back();
  const char* key = std::getenv("QUILLBORANT_PIXABAY_KEY");
  // White space around the key would otherwise be encoded into the query as part of it.
  service.key = trim_unicode_white_space(key != nullptr && *key != '\0' ? key : QUILL_PIXABAY_KEY);
  return service;
}

fs::path stock_video_dir(StockVideoFlavor flavor) {
  fs::path folder = videos_dir() / std::string(stock_video_flavor_name(flavor));
  std::error_code ignored;
  // A failure is not reported here: the listing then comes out empty, and a download fails when it
  // creates its temporary.
  fs::create_directories(folder, ignored);
  return folder;
}

std::vector<fs::path> list_cached_stock_videos(StockVideoFlavor flavor) {
  std::vector<fs::path> cached;
  std::error_code ec;
  // An error ends the walk and keeps what was found so far. The extension is compared exactly, so
  // a ".part" file is passed over.
  for (fs::directory_iterator it(stock_video_dir(flavor), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".mp4") cached.push_back(it->path());
  }
  // Directory order is unspecified; sorting gives callers a stable one.
  std::sort(cached.begin(), cached.end());
  return cached;
}

std::vector<std::string> shuffled_cached_stock_videos(StockVideoFlavor flavor) {
  std::vector<fs::path> cached = list_cached_stock_videos(flavor);
  auto generator = seeded_generator();
  std::shuffle(cached.begin(), cached.end(), generator);
  std::vector<std::string> texts;
  texts.reserve(cached.size());
  for (const fs::path& path : cached) texts.push_back(display_path(path));
  return texts;
}

std::optional<fs::path> pick_stock_video_to_evict(const std::vector<fs::path>& cached,
                                                  const std::optional<fs::path>& excluded) {
  std::optional<fs::path> oldest;
  std::int64_t oldest_time = 0;
  for (const fs::path& path : cached) {
    // Compared as a path, not as a file, so the excluded path must be spelled as the listing
    // spells it, folder included.
    if (excluded && path == *excluded) continue;
    const std::int64_t time = modified_millis(path);
    // Equal times fall back to the smaller path, so the choice does not depend on the order of the
    // list: with times 500, 300 and 300 the smaller path of the last two wins. The result is empty
    // when there is no candidate besides the excluded one.
    if (!oldest || time < oldest_time || (time == oldest_time && path < *oldest)) {
      oldest = path;
      oldest_time = time;
    }
  }
  return oldest;
}

std::optional<StockVideoHit> stock_video_hit_from_json(const json::Value& hit,
                                                       const fs::path& folder) {
  // The large rendition is preferred, medium is the fallback, and a hit with neither is dropped.
  std::optional<std::string> url = video_url(hit, "large");
  if (!url) url = video_url(hit, "medium");
  if (!url) return std::nullopt;
  std::uint64_t id = 0;
  // Id 123 gives "123.mp4". An id that is missing or of another type leaves 0 and gives "0.mp4".
  if (const json::Value* raw = member(hit, "id");
      raw != nullptr && raw->type() == json::Value::Type::UInt) {
    id = raw->as_uint();
  }
  return StockVideoHit{std::move(*url), folder / (std::to_string(id) + ".mp4")};
}

std::vector<StockVideoHit> search_stock_videos(StockVideoFlavor flavor,
                                               const StockVideoService& service,
                                               std::optional<std::chrono::milliseconds> total) {
  const FlavorRow& row = kRows[static_cast<std::size_t>(flavor)];
  const fs::path folder = stock_video_dir(flavor);
  auto generator = seeded_generator();
  // The distribution includes both ends, hence size minus one: indexes 0 to 4 for five terms.
  const std::string_view term =
      row.terms[std::uniform_int_distribution<std::size_t>(0, row.terms.size() - 1)(generator)];
  const std::string_view order = (generator() & 1) != 0 ? "popular" : "latest";

  const std::string url = service.base_url + "/api/videos/?key=" + form_encode(service.key) +
                          "&q=" + form_encode(term) +
                          "&video_type=film&category=" + std::string(row.category) +
                          "&per_page=200&safesearch=true&order=" + std::string(order);
  HttpOptions options;
  options.timeouts = {
      .connect = service.connect_timeout, .stall = service.stall_timeout, .total = total};
  options.max_body_bytes = kMaxAnswerBytes;
  // http_get's texts never hold the address, so the key stays out of them.
  const HttpResponse response = http_get(url, options);
  // Checked before parsing, so that an error page is reported by its status and not as broken
  // JSON.
  if (response.status >= 400) {
    throw CoreError::message("HTTP status " + std::to_string(response.status));
  }
  json::Value answer;
  try {
    answer = json::parse(response.body);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  const json::Value* hits = member(answer, "hits");
  // An answer that is not an object ends here too. An empty array is no error and gives an empty
  // result.
  if (hits == nullptr || !hits->is_array()) {
    throw CoreError::message("No hits in Pixabay response");
  }
  std::vector<StockVideoHit> out;
  for (const json::Value& hit : hits->as_array()) {
    if (std::optional<StockVideoHit> usable = stock_video_hit_from_json(hit, folder)) {
      out.push_back(std::move(*usable));
    }
  }
  // Mixes the service's order, so callers that take hits from the front do not get the same ones
  // each time.
  std::shuffle(out.begin(), out.end(), generator);
  return out;
}

void download_stock_video(const std::string& url, const fs::path& path,
                          const StockVideoService& service,
                          std::optional<std::chrono::milliseconds> total) {
  // Sweeps the folder before this download creates its own temporary in it.
  remove_stale_temporaries(path.parent_path(), is_stock_video_temporary);
  // Unique per download, and not an ".mp4": two downloads never write one file, and a part
  // never counts as cached. Held while it is written, so that only a dead writer's goes.
  HeldTemporary part =
      HeldTemporary::create_unique(path.parent_path(), path.filename().string() + ".", ".part");
  HttpOptions options;
  options.timeouts = {
      .connect = service.connect_timeout, .stall = service.stall_timeout, .total = total};
  options.https_only = service.https_only_downloads;
  options.max_download_bytes = service.max_video_bytes;
  http_download(url, part.path(), options);  // writes into the held file, by its name
  // Reached only when the download did not throw, so a broken-off transfer never gets the ".mp4"
  // name the listing looks for.
  part.rename_to(path);
}

bool is_stock_video_temporary(std::string_view name) {
  // Follows the name download_stock_video builds, such as "123.mp4." plus a unique piece plus
  // ".part"; the two must change together.
  return is_unique_temporary_name(name, ".mp4.", ".part", 1);
}

void remove_stale_stock_video_temporaries() {
  for (const std::string_view flavor : kStockVideoFlavorNames) {
    // Joins the path itself instead of calling stock_video_dir, which would create the folder just
    // to sweep it.
    remove_stale_temporaries(videos_dir() / flavor, is_stock_video_temporary);
  }
}

}  // namespace quill::core
