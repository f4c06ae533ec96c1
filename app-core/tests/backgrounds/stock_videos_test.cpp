// Stock videos against a local fake of the stock-video service: search, download, the cache and
// its eviction, the worker, the setup's prefetch, and the faults of each.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backgrounds/stock_videos/stock_video_service.hpp"
#include "backgrounds/stock_videos/stock_video_worker.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "paths/directories.hpp"
#include "support/error_of.hpp"
#include "support/fake_stock_video_service.hpp"
#include "support/percent_cases.hpp"
#include "support/recorded_log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::FakeStockVideoService;
using test::HttpTestResponse;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

}  // namespace

// GoogleTest finds this through argument-dependent lookup, so it has to be in the namespace of
// StockVideoHit. Inside the unnamed namespace it would not be found, which is why that namespace
// is closed around it.
void PrintTo(const StockVideoHit& hit, std::ostream* out) {
  *out << "{" << hit.url << ", " << hit.path << "}";
}

namespace {

// The fake is built with this key and the service sends it. Errors and logs are then searched for
// it, since it must not appear there.
constexpr const char* kKey = "12345678-0123456789abcdef0123456789a";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A real clip, made once for the whole suite.
const std::string& clip() {
  static const std::string bytes = test::make_tiny_mp4("navy");
  return bytes;
}

// Joins a temporary data folder, a fake server and a service that points at it. The tests change
// service_ or the fake's answers and then look at the folder, the requests the fake received and
// the events.
class StockVideos : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing clip is reported
    // once and not as a series of odd mismatches.
    ASSERT_FALSE(clip().empty()) << "ffmpeg made no clip";
    fake_.set_video_bytes(clip());
    service_.base_url = fake_.base_url();
    service_.key = kKey;
    // The fake serves its files over plain http on 127.0.0.1.
    service_.https_only_downloads = false;
    service_.connect_timeout = std::chrono::seconds(5);
    // Short, because the cases with a stalled answer have to wait for it to run out.
    service_.stall_timeout = std::chrono::seconds(1);
  }

  fs::path folder(StockVideoFlavor flavor = StockVideoFlavor::City) {
    return stock_video_dir(flavor);
  }
  // A cached video of `flavor` modified `age` seconds before a fixed moment.
  fs::path cached(const std::string& name, int age,
                  StockVideoFlavor flavor = StockVideoFlavor::City) {
    const fs::path path = folder(flavor) / name;
    std::ofstream(path, std::ios::binary) << "old video";
    // Access and modification time are both set. A larger age means an older file: age 100 gives
    // 1,699,999,900. Fixed times make the order of eviction independent of how fast the files are
    // written.
    const timespec times[2] = {{1'700'000'000 - age, 0}, {1'700'000'000 - age, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  // Lists every name in the folder, including what list_cached_stock_videos would pass over, so a
  // leftover partial download shows up. The names are sorted because a directory has no fixed
  // order.
  std::vector<std::string> files(StockVideoFlavor flavor = StockVideoFlavor::City) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder(flavor))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<PixabayVideoDownloaded> run_worker(StockVideoFlavor flavor = StockVideoFlavor::City) {
    std::vector<PixabayVideoDownloaded> events;
    // The worker needs the flavour's turn. This one is held until the function returns, so a test
    // can run the worker several times in a row.
    const std::optional<StockVideoTurn> turn = try_take_stock_video_turn(flavor);
    EXPECT_TRUE(turn.has_value());
    stock_video_download_worker(*turn, service_,
                                [&](const PixabayVideoDownloaded& e) { events.push_back(e); });
    return events;
  }

  test::TempDir base_;
  test::ScopedEnv env_{"QUILLBORANT_DATA_PATH", base_.path().string()};
  FakeStockVideoService fake_{kKey};
  StockVideoService service_;
};

TEST(StockVideoFlavors, OnlyTheFiveNames) {
  EXPECT_EQ(stock_video_flavor_from_name("countryside"), StockVideoFlavor::Countryside);
  // Names must match exactly, with no change of case and no trimming. That also keeps path parts
  // such as "../nature" from being accepted as a flavour.
  for (const char* name : {"City", "", "nature/..", "../nature", "nature ", "video"}) {
    EXPECT_FALSE(stock_video_flavor_from_name(name).has_value()) << name;
  }
}

TEST(StockVideoService, DefaultsComeFromTheEnvironmentAndTheKeyIsTrimmed) {
  {
    test::ScopedEnv url("QUILLBORANT_PIXABAY_URL", std::nullopt);
    test::ScopedEnv key("QUILLBORANT_PIXABAY_KEY", std::nullopt);
    const StockVideoService service = default_stock_video_service();
    EXPECT_EQ(service.base_url, "https://pixabay.com");
    // The default key is checked by its length alone.
    EXPECT_EQ(service.key.size(), 34U);
    EXPECT_TRUE(service.https_only_downloads);
  }
  test::ScopedEnv url("QUILLBORANT_PIXABAY_URL", "http://127.0.0.1:9/");
  test::ScopedEnv key("QUILLBORANT_PIXABAY_KEY", " 87654321-abc ");
  const StockVideoService service = default_stock_video_service();
  // The trailing slash is dropped, as the request path added to the base begins with a slash
  // itself.
  EXPECT_EQ(service.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(service.key, "87654321-abc");
}

TEST_F(StockVideos, SearchAsksForOneOfTheFlavoursTermsAndKeepsUsableHits) {
  // The category sent for each flavour and its five search terms. One term is picked per search,
  // so the test accepts any of the five.
  const std::map<StockVideoFlavor, std::pair<std::string, std::vector<std::string>>> rows = {
      {StockVideoFlavor::Nature,
       {"nature",
        {"nature+landscape+aerial", "forest+trees+cinematic", "mountain+scenery+drone",
         "sunset+clouds+timelapse", "waterfall+tropical+scenic"}}},
      {StockVideoFlavor::Underwater,
       {"animals",
        {"underwater+coral+reef", "deep+sea+fish", "ocean+jellyfish", "tropical+fish+underwater",
         "sea+turtle+underwater"}}},
      {StockVideoFlavor::Space,
       {"science",
        {"galaxy+stars+universe", "nebula+deep+space", "aurora+borealis+sky", "earth+orbit+space",
         "milky+way+night+sky"}}},
      {StockVideoFlavor::City,
       {"buildings",
        {"city+skyline+night", "city+traffic+timelapse", "neon+lights+city", "urban+aerial+night",
         "highway+traffic+night"}}},
      {StockVideoFlavor::Countryside,
       {"places",
        {"countryside+meadow+aerial", "farm+fields+drone", "rolling+hills+green",
         "village+landscape+scenic", "pastoral+landscape+sunset"}}},
  };
  // One video per case: 11 has a large rendition, 12 falls back to medium, 13 has neither and is
  // dropped, and 14 lacks an id and is stored as 0.mp4.
  fake_.set_videos({{.id = 11},
                    {.id = 12, .large = false},
                    {.id = 13, .large = false, .medium = false},
                    {.id = 14, .omit_id = true}});
  for (const auto& [flavor, row] : rows) {
    const auto hits = search_stock_videos(flavor, service_);
    const fs::path dir = folder(flavor);
    EXPECT_THAT(hits,
                ::testing::UnorderedElementsAre(
                    StockVideoHit{fake_.base_url() + "/download/11_large.mp4", dir / "11.mp4"},
                    StockVideoHit{fake_.base_url() + "/download/12_medium.mp4", dir / "12.mp4"},
                    StockVideoHit{fake_.base_url() + "/download/14_large.mp4", dir / "0.mp4"}));
    const std::string target = fake_.searches().back().target;
    const std::string prefix = "/api/videos/?key=12345678-0123456789abcdef0123456789a&q=";
    ASSERT_TRUE(target.starts_with(prefix)) << target;
    const std::string rest = target.substr(prefix.size());
    // The term runs up to the next ampersand. The rest of the query is then compared as a whole,
    // so the order of the parameters is fixed too.
    const std::string term = rest.substr(0, rest.find('&'));
    EXPECT_THAT(row.second, ::testing::Contains(term));
    // The sort order also varies between searches, and both popular and latest are accepted.
    EXPECT_THAT(rest.substr(term.size()),
                ::testing::AnyOf("&video_type=film&category=" + row.first +
                                     "&per_page=200&safesearch=true&order=popular",
                                 "&video_type=film&category=" + row.first +
                                     "&per_page=200&safesearch=true&order=latest"));
  }
}

// The service names an empty address for a rendition it does not have; such a hit is fetched in
// the next size instead of failing for good.
TEST_F(StockVideos, AnEmptyLargeAddressFallsBackToMedium) {
  const json::Value hit = json::parse(
      R"({"id":7,"videos":{"large":{"url":"","width":0},"medium":{"url":"https://v/7.mp4"}}})");
  EXPECT_EQ(stock_video_hit_from_json(hit, "/f"), (StockVideoHit{"https://v/7.mp4", "/f/7.mp4"}));
  // A negative id is treated like a missing one and gives 0.mp4.
  const json::Value odd = json::parse(R"({"id":-3,"videos":{"large":{"url":"https://v/l.mp4"}}})");
  EXPECT_EQ(stock_video_hit_from_json(odd, "/f")->path, fs::path("/f/0.mp4"));
  // No usable rendition and an answer that is not an object both give no hit instead of an error.
  EXPECT_FALSE(stock_video_hit_from_json(json::parse(R"({"id":1,"videos":{}})"), "/f"));
  EXPECT_FALSE(stock_video_hit_from_json(json::parse(R"([1])"), "/f"));
}

TEST_F(StockVideos, TheKeyIsEncodedAsTheServiceReadsAQuery) {
  // With a fixed answer the search succeeds even though the key set below is not the one the fake
  // knows.
  fake_.set_search_answer(HttpTestResponse{.body = R"({"hits":[]})"});
  // Covers each byte value, so characters that would end or split the query must arrive encoded.
  service_.key = test::every_byte_text();
  search_stock_videos(StockVideoFlavor::Space, service_);
  const std::string target = fake_.searches().back().target;
  const std::string prefix =
      "/api/videos/?key=" + test::percent_encoded(service_.key, test::kStockQueryEncoding) + "&q=";
  EXPECT_TRUE(target.starts_with(prefix)) << target;
}

TEST_F(StockVideos, SearchFaultsNameNeitherTheKeyNorTheAddress) {
  fake_.set_videos({{.id = 1}});
  struct Case {
    std::optional<HttpTestResponse> answer;
    std::string message;
  };
  // The oversized body is 10 * 2^20 + 1 = 10485761 bytes, one more than allowed. The last row
  // sends 3 bytes and then nothing, and is ended by the stall timeout of one second. An absent
  // hits member and a null one are the same fault.
  const std::vector<Case> cases = {
      {HttpTestResponse{.status = 500, .body = "oops"}, "HTTP status 500"},
      {HttpTestResponse{.body = R"({"total":0})"}, "No hits in Pixabay response"},
      {HttpTestResponse{.body = R"({"hits":null})"}, "No hits in Pixabay response"},
      {HttpTestResponse{.body = "<html>"}, "expected value at line 1 column 1"},
      {HttpTestResponse{.body = std::string((10 << 20) + 1, ' ')},
       "the response is larger than 10485760 bytes"},
      {HttpTestResponse{.body = R"({"hits":[]})", .stall_after = 3}, "Operation too slow"},
  };
  for (const Case& c : cases) {
    fake_.set_search_answer(c.answer);
    const std::string error =
        error_of([&] { search_stock_videos(StockVideoFlavor::Space, service_); });
    EXPECT_THAT(error,
                AllOf(HasSubstr(c.message), Not(HasSubstr(kKey)), Not(HasSubstr("127.0.0.1"))))
        << c.message;
  }
  // An empty list is a valid answer, unlike a missing one, and gives no hits without an error.
  fake_.set_search_answer(HttpTestResponse{.body = R"({"total":0,"totalHits":0,"hits":[]})"});
  EXPECT_TRUE(search_stock_videos(StockVideoFlavor::Space, service_).empty());

  // A wrong key is refused by the service.
  fake_.set_search_answer(std::nullopt);
  service_.key = "00000000-0000000000000000000000000";
  EXPECT_EQ(error_of([&] { search_stock_videos(StockVideoFlavor::Space, service_); }),
            "HTTP status 400");
}

TEST_F(StockVideos, DownloadsGoThroughAPartFileAndFailuresLeaveNothingCached) {
  // Video 1 arrives whole, 2 breaks off after 100 bytes, 3 stalls after 100 bytes and 4 is
  // answered with an error status.
  fake_.set_videos({
      {.id = 1},
      {.id = 2, .download = HttpTestResponse{.cut_after = 100}},
      {.id = 3, .download = HttpTestResponse{.stall_after = 100}},
      {.id = 4, .download = HttpTestResponse{.status = 500, .body = "no"}},
  });
  const fs::path dir = folder();
  download_stock_video(fake_.base_url() + "/download/1_large.mp4", dir / "1.mp4", service_);
  EXPECT_EQ(file_bytes(dir / "1.mp4"), clip());
  for (int id : {2, 3, 4}) {
    const std::string error = error_of([&] {
      download_stock_video(fake_.base_url() + "/download/" + std::to_string(id) + "_large.mp4",
                           dir / (std::to_string(id) + ".mp4"), service_);
    });
    // "(no error)" is the text error_of gives when nothing was thrown, so this demands a failure
    // without fixing its wording.
    EXPECT_NE(error, "(no error)");
    EXPECT_THAT(error, Not(HasSubstr("127.0.0.1")));
  }
  EXPECT_THAT(files(), ElementsAre("1.mp4"));
  EXPECT_THAT(list_cached_stock_videos(StockVideoFlavor::City), ElementsAre(dir / "1.mp4"));

  // A video over the size limit is not kept either.
  service_.max_video_bytes = clip().size() - 1;
  EXPECT_NE(error_of([&] {
              download_stock_video(fake_.base_url() + "/download/1_large.mp4", dir / "5.mp4",
                                   service_);
            }),
            "(no error)");
  EXPECT_THAT(files(), ElementsAre("1.mp4"));
}

TEST_F(StockVideos, AddressesFromTheServiceAreFetchedOnlyOverHttps) {
  fake_.set_videos({{.id = 1}});
  service_.https_only_downloads = true;
  EXPECT_NE(error_of([&] {
              download_stock_video(fake_.base_url() + "/download/1_large.mp4", folder() / "1.mp4",
                                   service_);
            }),
            "(no error)");
  // The plain http address must be refused before any request goes out, not after the answer has
  // come back.
  EXPECT_TRUE(fake_.downloads().empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(StockVideos, TheCacheIsTheFolderAndItsOldestVideoGoesFirst) {
  const fs::path b = cached("b.mp4", 100);
  const fs::path a = cached("a.mp4", 100);
  const fs::path newest = cached("c.mp4", 1);
  // These two are far older than the rest and would be evicted first if they counted as videos,
  // but the listing takes just names ending in lower-case .mp4.
  cached("upper.MP4", 1000);
  cached("clip.webm", 1000);
  // The link's target does not exist, so its modification time cannot be read. The entry is listed
  // all the same.
  fs::create_symlink(folder() / "gone", folder() / "dangling.mp4");
  const fs::path dangling = folder() / "dangling.mp4";

  const std::vector<fs::path> list = list_cached_stock_videos(StockVideoFlavor::City);
  EXPECT_THAT(list, ElementsAre(a, b, newest, dangling));
  // A time that cannot be read counts as the oldest; equal times go to the first path.
  EXPECT_EQ(pick_stock_video_to_evict(list, std::nullopt), dangling);
  EXPECT_EQ(pick_stock_video_to_evict({a, b, newest}, std::nullopt), a);
  // The second argument is a path to be spared. With a spared, the equally old b is next, and if
  // the spared path is the sole candidate there is nothing to evict.
  EXPECT_EQ(pick_stock_video_to_evict({a, b, newest}, a), b);
  EXPECT_EQ(pick_stock_video_to_evict({a}, a), std::nullopt);

  // The order is random, so it is sorted before comparing. The test checks that no path is lost or
  // doubled.
  std::vector<std::string> shuffled = shuffled_cached_stock_videos(StockVideoFlavor::City);
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_THAT(shuffled, ElementsAre(a.string(), b.string(), newest.string(), dangling.string()));
  EXPECT_TRUE(shuffled_cached_stock_videos(StockVideoFlavor::Space).empty());
}

// 8 cached: the two oldest are trimmed (and announced, so that pages drop them), then six being
// there, one new video replaces the oldest of the others.
TEST_F(StockVideos, WorkerTrimsToSixThenRotatesOneVideo) {
  std::vector<fs::path> old;
  // old0 gets age 100 and old7 age 93, so the numbers run from the oldest to the newest.
  for (int i = 0; i < 8; ++i) old.push_back(cached("old" + std::to_string(i) + ".mp4", 100 - i));
  fake_.set_videos({{.id = 21}, {.id = 22}});
  const std::vector<PixabayVideoDownloaded> events = run_worker();

  ASSERT_EQ(events.size(), 3U);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(events[i].evicted_path, old[i].string());
    // An event for a trim brings no new video, so its path names one that is still on disk.
    EXPECT_TRUE(fs::exists(events[i].path)) << events[i].path;
    EXPECT_EQ(events[i].flavor, "city");
  }
  EXPECT_EQ(events[2].evicted_path, old[2].string());
  // Two hits are on offer, but a full cache takes one new video per run.
  EXPECT_EQ(fake_.downloads().size(), 1U);
  EXPECT_EQ(list_cached_stock_videos(StockVideoFlavor::City).size(), 6U);
  EXPECT_FALSE(fs::exists(old[0]) || fs::exists(old[1]) || fs::exists(old[2]));
  EXPECT_EQ(file_bytes(events[2].path), clip());
}

TEST_F(StockVideos, WorkerTopsUpToSixAndAnnouncesEachVideo) {
  std::vector<fs::path> old;
  for (int i = 0; i < 4; ++i) old.push_back(cached("old" + std::to_string(i) + ".mp4", 100 - i));
  fake_.set_videos({{.id = 31}, {.id = 32}, {.id = 33}});
  // Four are cached, so two downloads fill the cache to six without evicting. The third is the
  // rotation and replaces old0.
  const std::vector<PixabayVideoDownloaded> events = run_worker();

  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].evicted_path, std::nullopt);
  EXPECT_EQ(events[1].evicted_path, std::nullopt);
  EXPECT_EQ(events[2].evicted_path, old[0].string());
  EXPECT_EQ(list_cached_stock_videos(StockVideoFlavor::City).size(), 6U);

  // Every hit is on disk now: nothing is fetched or announced.
  fake_.set_videos({{.id = 31}, {.id = 32}});
  EXPECT_TRUE(run_worker().empty());
  EXPECT_EQ(fake_.downloads().size(), 3U);
}

TEST_F(StockVideos, WorkerSkipsAVideoThatFailsAndCountsOnlyWholeVideos) {
  fake_.set_videos({{.id = 41, .download = HttpTestResponse{.cut_after = 50}}, {.id = 42}});
  const std::vector<PixabayVideoDownloaded> events = run_worker();
  // The broken video gives no event and does not stop the worker from going on to the next hit.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].path, (folder() / "42.mp4").string());
  EXPECT_THAT(files(), ElementsAre("42.mp4"));

  // A failed search ends the worker quietly.
  fake_.set_search_answer(HttpTestResponse{.status = 500});
  EXPECT_TRUE(run_worker().empty());
}

TEST_F(StockVideos, OneTurnPerFlavour) {
  std::optional<StockVideoTurn> city = try_take_stock_video_turn(StockVideoFlavor::City);
  ASSERT_TRUE(city);
  EXPECT_FALSE(try_take_stock_video_turn(StockVideoFlavor::City));
  // The turn returned here is a temporary and is given back at the end of the statement, so City
  // is the one still held below.
  EXPECT_TRUE(try_take_stock_video_turn(StockVideoFlavor::Space));
  // This form waits for the turn until the deadline and then gives up without one.
  EXPECT_FALSE(take_stock_video_turn_before(
      StockVideoFlavor::City, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  // Reports false as long as a turn is held when the time runs out. Once the turn is reset, the
  // same call succeeds.
  EXPECT_FALSE(wait_for_stock_video_work(std::chrono::milliseconds(20)));
  city.reset();
  EXPECT_TRUE(wait_for_stock_video_work(std::chrono::seconds(5)));
  EXPECT_TRUE(try_take_stock_video_turn(StockVideoFlavor::City));
}

TEST_F(StockVideos, PrefetchFetchesOneVideoPerFlavourWithoutOne) {
  // Space already has a video, so it must be reported as cached without a search.
  cached("kept.mp4", 10, StockVideoFlavor::Space);
  fake_.set_videos({{.id = 51}, {.id = 52}});
  std::vector<std::string> reports;
  // Must exist before the prefetch starts in order to catch its messages.
  test::RecordedLog log;
  prefetch_stock_videos([&](std::string text) { reports.push_back(std::move(text)); }, service_);

  EXPECT_THAT(reports,
              ElementsAre("nature: fetching listing...", "nature: downloading...", "nature: ready",
                          "underwater: fetching listing...", "underwater: downloading...",
                          "underwater: ready", "space: already cached", "city: fetching listing...",
                          "city: downloading...", "city: ready", "countryside: fetching listing...",
                          "countryside: downloading...", "countryside: ready"));
  // Five flavours less the one already cached. Each of the four takes one video, although two hits
  // are on offer.
  EXPECT_EQ(fake_.searches().size(), 4U);
  EXPECT_EQ(list_cached_stock_videos(StockVideoFlavor::Nature).size(), 1U);
  EXPECT_EQ(files(StockVideoFlavor::Space), std::vector<std::string>{"kept.mp4"});
  EXPECT_THAT(log.text(), HasSubstr("Prefetch: saved "));
  EXPECT_THAT(log.text(), Not(HasSubstr(kKey)));
}

TEST_F(StockVideos, PrefetchReportsFailuresAndSaysVideosCouldNotBeFetched) {
  fake_.set_videos({{.id = 61, .download = HttpTestResponse{.status = 500}}});
  std::vector<std::string> reports;
  test::RecordedLog log;
  prefetch_stock_videos([&](std::string text) { reports.push_back(std::move(text)); }, service_);
  // The first two reports announce the listing and the download, so the outcome for nature is the
  // third.
  EXPECT_EQ(reports[2], "nature: download failed");
  EXPECT_EQ(reports.back(), kStockVideosNotFetched);
  EXPECT_THAT(log.text(), HasSubstr("Prefetch: failed for nature: "));

  fake_.set_search_answer(HttpTestResponse{.body = R"({"total":0})"});
  reports.clear();
  prefetch_stock_videos([&](std::string text) { reports.push_back(std::move(text)); }, service_);
  EXPECT_EQ(reports[1], "nature: listing failed (No hits in Pixabay response)");

  fake_.set_search_answer(HttpTestResponse{.body = R"({"hits":[]})"});
  reports.clear();
  prefetch_stock_videos([&](std::string text) { reports.push_back(std::move(text)); }, service_);
  EXPECT_EQ(reports[1], "nature: no videos available");
  // An empty listing is not a failure, so the closing message about videos that could not be
  // fetched is left out.
  EXPECT_NE(reports.back(), kStockVideosNotFetched);
}

// Offline, or with a service that stops answering, the setup is held for the budget at most.
TEST_F(StockVideos, PrefetchOfflineOrStalledStaysWithinItsBudget) {
  service_.base_url = "http://127.0.0.1:9";  // nothing listens on the discard port
  std::vector<std::string> reports;
  prefetch_stock_videos([&](std::string text) { reports.push_back(std::move(text)); }, service_);
  EXPECT_THAT(reports[1], HasSubstr("nature: listing failed ("));
  EXPECT_THAT(reports[1], Not(HasSubstr(kKey)));
  EXPECT_EQ(reports.back(), kStockVideosNotFetched);

  service_.base_url = fake_.base_url();
  // Longer than the budget of 1500 ms passed below, so the budget and not the stall timeout has to
  // end the request.
  service_.stall_timeout = std::chrono::seconds(60);
  fake_.set_search_answer(HttpTestResponse{.body = R"({"hits":[]})", .stall_after = 2});
  reports.clear();
  prefetch_stock_videos([&](std::string text) { reports.push_back(std::move(text)); }, service_,
                        std::chrono::milliseconds(1500));
  // The first listing uses up the whole budget. The other four flavours are reported as skipped
  // without a listing of their own, and the closing message follows.
  EXPECT_THAT(
      reports,
      ElementsAre("nature: fetching listing...", ::testing::StartsWith("nature: listing failed ("),
                  "underwater: skipped (time limit reached)", "space: skipped (time limit reached)",
                  "city: skipped (time limit reached)", "countryside: skipped (time limit reached)",
                  std::string(kStockVideosNotFetched)));
}

}  // namespace
}  // namespace quill::core
