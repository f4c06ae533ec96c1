// Library listings on a generated library of 100,000 songs (5,000 artists with four albums
// each, in folders /music/<artist>/<album>/; accented and non-Latin titles; videos, analysed
// songs, queue rows and a playlist), one thread:
//
//   library/songs_meta          load_songs_meta_or_default (polled by the front end)
//   library/first_page_title    load_songs_page_or_empty: first 50 songs by title, with counts
//   library/first_page_default  the same in the default order (artist, title)
//   library/search_two_words    a page with a two-word search, with its counts
//   library/menu                load_library_menu_items
//
// Targets: counts and an unfiltered page within 10 ms, a searched page within 100 ms, the menu
// within 200 ms.
//
// The search compares search_normalize of four columns of every song, in the page statement
// and again in each of the three counts. What-if runs measure a way around that full scan that
// leaves songs.db as it is: a TEMP table of the connection holding, per song id, the normalised
// title, artist, album and path joined by line feeds (which no search term contains). A request
// matches its escaped LIKE patterns there once, into a TEMP table of hits, and the page and the
// three counts select those ids:
//
//   library/what_if/side_table_build   filling the side table (after each library change)
//   library/what_if/search_two_words   meta, hits, page and the three counts

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "blake3/blake3.hpp"
#include "library_db/connection.hpp"
#include "library_db/library_counts.hpp"
#include "library_db/library_menu.hpp"
#include "library_db/playlists.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/song_filters.hpp"
#include "library_db/song_pages.hpp"
#include "library_db/song_records.hpp"

namespace core = quill::core;
namespace fs = std::filesystem;

namespace {

constexpr int kSongs = 100'000;
constexpr int kArtists = 5'000;
constexpr int kAlbumsPerArtist = 4;

const char* const kWords[] = {
    "love",  "night",  "heart", "fire",   "dream",    "summer",  "rain",     "dance", "light",
    "river", "moon",   "road",  "home",   "blue",     "gold",    "wild",     "city",  "ocean",
    "star",  "shadow", "Café",  "Señor",  "Ångström", "Beyoncé", "Οδυσσεύς", "사랑",  "夜",
    "fever", "storm",  "angel", "silver", "thunder",  "forever", "tonight",  "sweet", "lonely"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string words(std::mt19937& rng, int count) {
  std::uniform_int_distribution<int> pick(0, kWordCount - 1);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[pick(rng)];
  }
  return text;
}

// Builds songs.db once per process in a temporary folder and installs it.
class GeneratedLibrary {
 public:
  GeneratedLibrary() {
    std::string pattern = (fs::temp_directory_path() / "quill-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    core::install_library_connection(core::open_library_db(dir_ / "songs.db"));

    std::mt19937 rng(20261214);
    std::vector<std::string> artists;
    std::vector<std::string> albums;
    for (int i = 0; i < kArtists; ++i) {
      artists.push_back(words(rng, 2) + " " + std::to_string(i));
      for (int a = 0; a < kAlbumsPerArtist; ++a) albums.push_back(words(rng, 2));
    }
    std::vector<core::Song> batch;
    std::vector<std::string> queued;
    std::vector<std::string> playlist;
    for (int i = 0; i < kSongs; ++i) {
      core::Song song;
      const std::size_t artist_index = static_cast<std::size_t>(i % kArtists);
      const std::size_t album_index = artist_index * kAlbumsPerArtist +
                                      static_cast<std::size_t>(i / kArtists % kAlbumsPerArtist);
      const std::string& artist = artists[artist_index];
      song.artist = i % 97 == 0 ? "Unknown Artist" : artist;
      song.album = i % 89 == 0 ? "Unknown Album" : albums[album_index];
      song.title = words(rng, 3);
      song.path = "/music/" + artist + "/" + albums[album_index] + "/" + std::to_string(i) + " " +
                  song.title + (i % 20 == 0 ? ".mp4" : ".mp3");
      song.file_hash = core::hex_prefix_32(core::blake3_hash(song.path.native()));
      song.duration_secs = 120.0 + i % 240;
      song.is_video = i % 20 == 0;
      song.is_analyzed = i % 3 == 0;
      if (song.is_analyzed) {
        song.language = "en";
        song.transcript_source = core::TranscriptSource::Generated;
      }
      if (i % 500 == 1) queued.push_back(song.file_hash);
      if (i % 1000 == 2) playlist.push_back(song.path.native());
      batch.push_back(std::move(song));
      if (batch.size() == 5000) {
        core::insert_songs_batch(batch);
        batch.clear();
      }
    }
    core::insert_songs_batch(batch);
    for (std::size_t i = 0; i < queued.size(); ++i) {
      core::upsert_queue_entry(queued[i], i == 0 ? "analyzing" : "queued", std::nullopt,
                               std::nullopt);
    }
    core::replace_playlists(
        std::vector<core::SourcePlaylist>{{"folder:/music/mix.m3u", "Mix", playlist}},
        std::nullopt);
    core::set_library_meta("/music", kSongs);
  }
  ~GeneratedLibrary() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

 private:
  fs::path dir_;
};

void ensure_library() {
  static GeneratedLibrary library;
}

void BM_SongsMeta(benchmark::State& state) {
  ensure_library();
  for (auto _ : state) benchmark::DoNotOptimize(core::load_songs_meta_or_default());
}

void run_page(benchmark::State& state, const core::LoadSongsParams& params) {
  ensure_library();
  std::size_t shown = 0;
  for (auto _ : state) {
    const core::SongsStore store = core::load_songs_page_or_empty(params);
    shown = store.processed.size();
    benchmark::DoNotOptimize(store);
  }
  state.counters["songs"] = static_cast<double>(shown);
}

void BM_FirstPageByTitle(benchmark::State& state) {
  run_page(
      state,
      {.sort = core::SongSortList{{core::SongSortColumn::Title, core::SortDirection::Ascending}},
       .take = 50});
}

void BM_FirstPageDefault(benchmark::State& state) {
  run_page(state, {.take = 50});
}

void BM_SearchTwoWords(benchmark::State& state) {
  run_page(state, {.search = "night beyonce", .take = 50});
}

void BM_Menu(benchmark::State& state) {
  ensure_library();
  std::size_t folders = 0;
  for (auto _ : state) {
    const core::LibraryMenuItems menu = core::load_library_menu_items();
    folders = menu.folders.size();
    benchmark::DoNotOptimize(menu);
  }
  state.counters["folders"] = static_cast<double>(folders);
}

// --- what-if: the search through a side table ---

void build_side_table() {
  core::with_library_connection([](core::SqliteDb& db) {
    db.exec(
        "DROP TABLE IF EXISTS temp.song_search;"
        "CREATE TEMP TABLE song_search (id INTEGER PRIMARY KEY, haystack TEXT NOT NULL);"
        "INSERT INTO temp.song_search (id, haystack) SELECT id, search_normalize(title) || "
        "char(10) || search_normalize(artist) || char(10) || search_normalize(album) || "
        "char(10) || search_normalize(path) FROM songs;");
  });
}

void BM_WhatIfSideTableBuild(benchmark::State& state) {
  ensure_library();
  for (auto _ : state) build_side_table();
}

// The listing of load_song_listing with the search terms matched once, in the side table; the
// page and the three counts then select the matching ids.
core::SongsStore side_table_listing(const core::LoadSongsParams& params) {
  const auto terms = core::request_search_terms(params);
  core::SongConditions conditions =
      core::apply_library_filters(params.filters, std::nullopt, core::SongSelection::Any);
  std::string hits =
      "INSERT INTO temp.`search_hits` (`id`) SELECT `song_search`.`id` FROM "
      "temp.`song_search`";
  std::vector<core::SqlValue> hit_values;
  if (terms) {
    for (std::size_t i = 0; i < terms->size(); ++i) {
      hits += i == 0 ? " WHERE " : " AND ";
      hits += "(`song_search`.`haystack` LIKE ? ESCAPE ?)";
      hit_values.push_back("%" + (*terms)[i] + "%");
      hit_values.push_back("\\");
    }
    conditions.add("(`songs`.`id` IN (SELECT `search_hits`.`id` FROM temp.`search_hits`))");
  }
  const core::SqlOrder order = core::order_songs(params.filters, params.sort);
  std::string where;
  if (!conditions.empty()) where = ' ' + conditions.where_clause();
  return core::with_library_connection([&](core::SqliteDb& db) {
    if (terms) {
      db.exec(
          "CREATE TEMP TABLE IF NOT EXISTS search_hits (id INTEGER PRIMARY KEY);"
          "DELETE FROM temp.search_hits;");
      auto fill = db.cached(hits);
      core::bind_sql_values(*fill, hit_values);
      fill->run();
    }
    core::SongsStore store;
    auto meta = db.cached("SELECT folder, scan_count FROM library_meta WHERE id = 1");
    if (meta->step()) {
      store.folder = meta->column_text(0);
      store.count = static_cast<std::uint64_t>(meta->column_int64(1));
    }
    auto page = db.cached("SELECT `songs`.`payload` FROM `songs`" + where + " ORDER BY " +
                          order.terms + " LIMIT ? OFFSET ?");
    int next = core::bind_sql_values(*page, conditions.values());
    next = core::bind_sql_values(*page, order.values, next);
    page->bind_int64(next, static_cast<std::int64_t>(params.take));
    page->bind_int64(next + 1, static_cast<std::int64_t>(params.skip));
    while (page->step()) store.processed.push_back(core::read_song_json(page->column_text(0)));
    auto count = [&](const std::string& extra, std::vector<core::SqlValue> values) {
      core::SongConditions c = conditions;
      if (!extra.empty()) c.add(extra, std::move(values));
      auto statement = db.cached("SELECT COUNT(*) FROM `songs` " + c.where_clause());
      core::bind_sql_values(*statement, c.values());
      statement->step();
      return static_cast<std::uint64_t>(statement->column_int64(0));
    };
    store.processed_count = count("", {});
    store.analyzed_count = count("(`songs`.`is_analyzed` = ?)", {std::int64_t{1}});
    store.analysis_busy_count = count(core::sql::queue_row_busy(), {"queued", "analyzing"});
    return store;
  });
}

void BM_WhatIfSearchTwoWords(benchmark::State& state) {
  ensure_library();
  build_side_table();
  const core::LoadSongsParams params{.search = "night beyonce", .take = 50};
  const core::SongsStore expected = core::load_songs_page_or_empty(params);
  const core::SongsStore got = side_table_listing(params);
  if (got != expected) state.SkipWithError("the side table selects other songs");
  for (auto _ : state) benchmark::DoNotOptimize(side_table_listing(params));
  state.counters["songs"] = static_cast<double>(got.processed.size());
}

}  // namespace

BENCHMARK(BM_SongsMeta)->Name("library/songs_meta")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageByTitle)->Name("library/first_page_title")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageDefault)->Name("library/first_page_default")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWords)->Name("library/search_two_words")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Menu)->Name("library/menu")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatIfSideTableBuild)
    ->Name("library/what_if/side_table_build")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WhatIfSearchTwoWords)
    ->Name("library/what_if/search_two_words")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
