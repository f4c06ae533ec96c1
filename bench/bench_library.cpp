// Library listings on the generated library (generated_library.hpp):
//
//   store                          (printed before the table) the time of storing each tenth of
//                                  the songs, in batches of 5,000, and apart the end of the
//                                  store (the indexes a first store builds at its end)
//   library/songs_meta             load_songs_meta_or_default (polled by the front end)
//   library/page/<entry>           the first page (50 songs) of a menu entry with its counts,
//                                  load_songs_page_or_empty: all songs (default order, by title),
//                                  an artist, an album, an artist's folder, the top folder, the
//                                  playlist, the queue, analysed, not analysed, videos, UltraStar
//   library/search/<kind>          a page of every song with a search: one, two and three words,
//                                  a CJK word, a word that matches nothing and one that matches
//                                  every song
//   library/menu                   load_library_menu_items
//   library/menu_json              the menu with its JSON encoding, as the command answers it
//   library/index_build            the first listing on a newly opened connection, which builds
//                                  the in-memory listing index
//   library/poll_behind_search     the wait of the meta poll while three threads search back to
//                                  back (counters: median and longest wait, in ms)
//   library/poll_behind_search_while_storing
//                                  the same while a scan stores 25 new songs every 20 ms, so
//                                  that polls and searches bring the index up to date as well
//
// With QUILL_BENCH_STORE_ONLY set, the program ends once the store's figures are printed; with
// QUILL_BENCH_ORDER=folders the songs come to the store as a scan's walk hands them over, folder
// by folder, instead of one artist after another, round and round (generated_library.hpp).
//
// With QUILL_BENCH_DURING_STORE set, the program instead stores a second library of the same
// size from scratch, as a first scan does, while four threads ask for what the front end asks
// for during it, each every 100 ms: the first page, the meta poll, a search and the menu; it prints
// the median, 99th percentile and longest time of each (the line "during store: ..."), then the
// same for the same requests over the library at rest, their floor (the line "at rest: ...").
//
// Targets at 100,000 songs: every page and search within 10 and 20 ms, the meta poll and the
// menu well within 250 ms; at 1,000,000: every page within 25 ms, every search within 50 ms,
// the tenth tenth stored within twice the time of the first, and while a first scan stores
// them, the first page's 99th percentile within 100 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blake3/blake3.hpp"
#include "generated_library.hpp"
#include "json/writer.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/records/playlists.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "song/library_listing.hpp"

namespace core = quill::core;
namespace fs = std::filesystem;
using bench::Entries;
using bench::GeneratedLibrary;

namespace {

// The library is made in QUILL_BENCH_LIBRARY_DIR when it is set, and left there for the
// start-up benchmark; else in a temporary folder that goes with the process.
class Library {
 public:
  Library(fs::path dir, bool keep)
      : dir_(std::move(dir)), keep_(keep), generated_(dir_, bench::song_count()) {}
  ~Library() {
    if (keep_) return;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  GeneratedLibrary& generated() { return generated_; }

 private:
  fs::path dir_;
  bool keep_;
  GeneratedLibrary generated_;
};

GeneratedLibrary& library() {
  static const char* const kept = std::getenv("QUILL_BENCH_LIBRARY_DIR");
  static Library made(kept != nullptr ? fs::path(kept) : bench::temporary_folder("quill-bench"),
                      kept != nullptr);
  return made.generated();
}

void BM_SongsMeta(benchmark::State& state) {
  library();
  for (auto _ : state) benchmark::DoNotOptimize(core::load_songs_meta_or_default());
}

void run_page(benchmark::State& state, core::LoadSongsParams params) {
  library();
  params.take = 50;
  std::size_t shown = 0;
  std::uint64_t matching = 0;
  for (auto _ : state) {
    const core::SongsStore store = core::load_songs_page_or_empty(params);
    shown = store.processed.size();
    matching = store.processed_count;
    benchmark::DoNotOptimize(store);
  }
  state.counters["songs"] = static_cast<double>(shown);
  state.counters["matching"] = static_cast<double>(matching);
}

void register_pages() {
  const auto add = [](const std::string& name, auto make_params) {
    benchmark::RegisterBenchmark(name.c_str(), [make_params](benchmark::State& state) {
      run_page(state, make_params(library().entries()));
    })->Unit(benchmark::kMillisecond);
  };
  using P = core::LoadSongsParams;
  using E = Entries;
  add("library/page/all_default", [](const E&) { return P{}; });
  add("library/page/all_by_title", [](const E&) {
    return P{.sort =
                 core::SongSortList{{core::SongSortColumn::Title, core::SortDirection::Ascending}}};
  });
  add("library/page/artist", [](const E& e) { return P{.filters = {.artist = e.artist}}; });
  add("library/page/album", [](const E& e) { return P{.filters = {.album = e.album}}; });
  add("library/page/folder", [](const E& e) { return P{.filters = {.folder = e.artist_folder}}; });
  add("library/page/folder_top", [](const E&) { return P{.filters = {.folder = "/music/"}}; });
  add("library/page/playlist",
      [](const E&) { return P{.filters = {.playlist = "folder:/music/mix.m3u"}}; });
  add("library/page/queue", [](const E&) { return P{.filters = {.query = "queued"}}; });
  add("library/page/analysed", [](const E&) { return P{.filters = {.query = "analysed"}}; });
  add("library/page/not_analysed",
      [](const E&) { return P{.filters = {.status = "not_analyzed"}}; });
  add("library/page/videos", [](const E&) { return P{.filters = {.query = "videos"}}; });
  add("library/page/usdx", [](const E&) { return P{.filters = {.query = "usdx"}}; });
  add("library/page/unknown_artist",
      [](const E&) { return P{.filters = {.artist = "unknown_artist"}}; });
  add("library/page/status_sort", [](const E&) {
    return P{.sort = core::SongSortList{
                 {core::SongSortColumn::Status, core::SortDirection::Descending}}};
  });

  const std::pair<const char*, const char*> searches[] = {
      {"one_word", "night"}, {"two_words", "night beyonce"}, {"three_words", "love night fire"},
      {"cjk", "夜"},         {"no_match", "qzxjvw"},         {"every_song", "music"},
  };
  for (const auto& [name, text] : searches) {
    add(std::string("library/search/") + name,
        [text = std::string(text)](const E&) { return P{.search = text}; });
  }
}

void BM_Menu(benchmark::State& state) {
  library();
  std::size_t folders = 0;
  for (auto _ : state) {
    const core::LibraryMenuItems menu = core::load_library_menu_items();
    folders = menu.folders.size();
    benchmark::DoNotOptimize(menu);
  }
  state.counters["folders"] = static_cast<double>(folders);
}

void BM_MenuJson(benchmark::State& state) {
  library();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const core::LibraryMenuItems menu = core::load_library_menu_items();
    const std::string text = quill::json::encode_text(
        [&](quill::json::Encoder& out) { core::encode_library_menu_items(out, menu); });
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_IndexBuild(benchmark::State& state) {
  const fs::path path = library().path();
  const core::LoadSongsParams params{.search = "night", .take = 50};
  for (auto _ : state) {
    state.PauseTiming();
    core::install_library_connection(core::open_library_db(path));
    state.ResumeTiming();
    benchmark::DoNotOptimize(core::load_songs_page_or_empty(params));
  }
}

double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The meta poll while three threads search back to back, as typing does, and with a non-zero
// argument while a scan stores new songs: each iteration is one poll, timed by hand; the
// counters give the median and the longest wait.
void BM_PollBehindSearch(benchmark::State& state) {
  library();
  std::atomic<bool> searching = true;
  std::vector<std::thread> searchers;
  if (state.range(0) != 0) {
    searchers.emplace_back([&] {
      static std::atomic<int> round = 0;
      for (int batch = round++ * 1'000'000; searching; ++batch) {
        std::vector<core::Song> songs;
        for (int i = 0; i < 25; ++i) {
          core::Song song;
          song.title = "stored " + std::to_string(batch) + " " + std::to_string(i);
          song.artist = "Scan";
          song.album = "New";
          song.path = "/music/new/" + song.title + ".mp3";
          song.file_hash = core::hex_prefix_32(core::blake3_hash(song.path.native()));
          song.duration_secs = 200.0;
          songs.push_back(std::move(song));
        }
        core::insert_songs_batch(songs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    searchers.emplace_back([&, t] {
      const char* typed[] = {"n", "ni", "nig", "nigh", "night", "qzxjvw", "夜", "music"};
      for (std::size_t i = static_cast<std::size_t>(t); searching; ++i) {
        core::load_songs_page_or_empty({.search = typed[i % 8], .take = 50});
      }
    });
  }
  std::vector<double> waits;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core::load_songs_meta_or_default());
    const double waited = milliseconds(std::chrono::steady_clock::now() - start);
    waits.push_back(waited);
    state.SetIterationTime(waited / 1000.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  searching = false;
  for (std::thread& searcher : searchers) searcher.join();
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["max_ms"] = waits.back();
  }
}

// Latencies of one kind of request, in ms.
struct Latencies {
  const char* name;
  std::vector<double> ms;

  double at(double fraction) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
  }
};

// Each kind of request the front end makes while a first scan stores the library, asked on a
// thread of its own: ask, wait for the answer, sleep 100 ms, ask again, while `asking` holds.
class FrontEndRequests {
 public:
  explicit FrontEndRequests(const std::atomic<bool>& asking) {
    static const std::function<void()> asks[] = {
        [] { benchmark::DoNotOptimize(core::load_songs_page_or_empty({.take = 50})); },
        [] { benchmark::DoNotOptimize(core::load_songs_meta_or_default()); },
        [] {
          benchmark::DoNotOptimize(core::load_songs_page_or_empty({.search = "night", .take = 50}));
        },
        [] { benchmark::DoNotOptimize(core::load_library_menu_text()); },
    };
    for (std::size_t k = 0; k < std::size(kinds_); ++k) {
      threads_.emplace_back([this, k, &asking] {
        while (asking) {
          const auto asked = std::chrono::steady_clock::now();
          asks[k]();
          kinds_[k].ms.push_back(milliseconds(std::chrono::steady_clock::now() - asked));
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
  }
  // Waits for the threads, once `asking` has turned false.
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }
  const Latencies& page() const { return kinds_[0]; }
  void print() const {
    for (const Latencies& kind : kinds_) {
      std::printf(" %s p50 %.1f p99 %.1f max %.1f ms (%zu);", kind.name, kind.at(0.5),
                  kind.at(0.99), kind.at(1.0), kind.ms.size());
    }
    std::printf("\n");
  }

 private:
  Latencies kinds_[4] = {{"page", {}}, {"meta poll", {}}, {"search", {}}, {"menu", {}}};
  std::vector<std::thread> threads_;
};

// The requests of the front end while a first scan stores the library, until the store has
// returned (not while the benchmark then queues songs and makes a playlist, one write at a time,
// which no scan does); then, as their floor, the same requests for 10 s over the library at rest.
int requests_during_store() {
  const fs::path dir = bench::temporary_folder("quill-bench-store");
  std::atomic<bool> storing = true;
  std::optional<FrontEndRequests> during;
  double stored = 0;
  {
    const auto start = std::chrono::steady_clock::now();
    const GeneratedLibrary made(
        dir, bench::song_count(),
        [&] {
          // As at the program's start: the listing index is built on the library as it is.
          core::build_listing_index_in_background();
          during.emplace(storing);
        },
        [&] {
          stored = bench::seconds_since(start);
          storing = false;
          during->join();
        });
  }
  core::wait_for_listing_builds();
  // At rest: the answers after the store (the listing index caught up) are not counted.
  core::load_songs_page_or_empty({.take = 50});
  core::load_songs_page_or_empty({.search = "night", .take = 50});
  core::load_library_menu_text();
  std::atomic<bool> resting = true;
  FrontEndRequests at_rest(resting);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  resting = false;
  at_rest.join();
  std::printf("stored %d songs in %.1f s\nduring store:", bench::song_count(), stored);
  during->print();
  std::printf("at rest:");
  at_rest.print();
  std::printf("page p99 during the store: x%.2f the same at rest\n",
              during->page().at(0.99) / std::max(0.001, at_rest.page().at(0.99)));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (std::getenv("QUILL_BENCH_DURING_STORE") != nullptr) return requests_during_store();
  std::printf("library of %d songs\n", bench::song_count());
  const auto generated = std::chrono::steady_clock::now();
  const std::vector<double>& tenths = library().tenths();
  std::printf("generated in %.1f s\n", bench::seconds_since(generated));
  std::printf("store: each tenth in s:");
  double stored = 0;
  for (const double seconds : tenths) {
    std::printf(" %.2f", seconds);
    stored += seconds;
  }
  if (!tenths.empty()) {
    std::printf("\nstore/all %.1f s, store/last_tenth_vs_first %.2f\n", stored,
                tenths.back() / tenths.front());
  }
  std::printf("store: end of the store (indexes built at its end) in s: %.2f\n",
              library().end_of_store());
  if (std::getenv("QUILL_BENCH_STORE_ONLY") != nullptr) return 0;
  // The first listing builds the index; its time is library/index_build.
  core::load_songs_page_or_empty({.search = "night", .take = 1});

  benchmark::RegisterBenchmark("library/songs_meta", BM_SongsMeta)->Unit(benchmark::kMillisecond);
  register_pages();
  benchmark::RegisterBenchmark("library/menu", BM_Menu)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("library/menu_json", BM_MenuJson)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("library/index_build", BM_IndexBuild)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("library/poll_behind_search", BM_PollBehindSearch)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(100);
  benchmark::RegisterBenchmark("library/poll_behind_search_while_storing", BM_PollBehindSearch)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(100);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The start-up benchmark opens the library after a run that ended cleanly.
  core::note_library_clean_shutdown();
  return 0;
}
