// The song listing from the listing index against the listing's own statements, on random
// libraries: every menu entry's page, status and transcript filters, searches and sort orders,
// windows of the page, and the same again after the library changed in every way it can.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library_db/library_connection.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/folder_pages.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/listing/song_pages.hpp"
#include "library_db/listing_fixture.hpp"
#include "library_db/listing_reference.hpp"
#include "library_db/menu/library_menu.hpp"
#include "library_db/menu_reference.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::core {
namespace {

using Filters = LibraryMenuFilters;

// Every filter that the menu offers, and the status and transcript filters.
std::vector<Filters> menu_filters() {
  const LibraryMenuItems menu = load_library_menu_items();
  std::vector<Filters> out = {{}};
  for (const auto& item : menu.hot) {
    if (item.value != "all") out.push_back({.query = item.value});
  }
  out.push_back({.artist = "unknown_artist"});
  out.push_back({.album = "unknown_album"});
  for (const auto& item : menu.artists) out.push_back({.artist = item.value});
  for (const auto& item : menu.albums) out.push_back({.album = item.value});
  for (const auto& item : menu.playlists) out.push_back({.playlist = item.value});
  for (const auto& item : menu.folders) out.push_back({.folder = item.value});
  for (const char* status : {"queued", "analyzing", "failed", "analyzed", "not_analyzed"}) {
    out.push_back({.status = status});
  }
  for (const char* source : {"usdx", "lrc", "lyrics", "generated", "karaoke"}) {
    out.push_back({.transcript_source = source});
  }
  // Combinations, and texts no song has.
  out.push_back({.artist = "abba", .query = "analysed"});
  out.push_back({.query = "queued", .status = "failed"});
  out.push_back({.playlist = "p0", .query = "queued"});
  out.push_back({.album = "Abba\x1FGold", .folder = "/lib/"});
  out.push_back({.artist = "nobody"});
  out.push_back({.playlist = "missing"});
  out.push_back({.folder = "/li"});
  out.push_back({.folder = "/lib/1"});  // ends inside the file names of /lib
  return out;
}

// Search words: pieces of the library's texts in other cases and with or without accents, a
// CJK word, Greek words with a final or capital sigma, one that matches nothing, one that
// matches every song, LIKE's special characters, pieces of paths across a separator.
const std::vector<std::string> kSearches = {
    "abba", "BJORK",  "björk",  "bjo\xCC\x88rk", "gold arrival", "ROCK", "ärzte", "日本", "夜に",
    "кино", "звезда", "zzqqx",  ".mp3",          "lib 1",        "a",    "/",     "\\",   "%",
    "_",    "9 ab",   "É",      "ünder song",    "ZED",          "",     "ΟΔΥΣ",  "οδυς", "σας",
    "Σ",    "lib/1",  "RZTE/2", "éa/3",          "\\éa",         "b//z",
};

// The listings of the index and of the statements are the same; on a difference, the paths
// and counts say where.
void expect_same(const LoadSongsParams& params, const std::string& context) {
  const SongsStore fast = load_song_listing(params);
  const SongsStore plain = test::listing_by_statement(params);
  if (fast == plain) return;
  const auto counts = [](const SongsStore& s) {
    return std::vector<std::uint64_t>{s.count, s.processed_count, s.analyzed_count,
                                      s.analysis_busy_count};
  };
  const auto paths = [](const SongsStore& s) {
    std::vector<std::string> out;
    for (const Song& song : s.processed) out.push_back(song.path.string());
    return out;
  };
  EXPECT_EQ(paths(fast), paths(plain)) << context;
  EXPECT_EQ(counts(fast), counts(plain)) << context;
  FAIL() << context << ": the listings differ";
}

SongSortList random_sort(std::mt19937_64& rng) {
  SongSortList sort;
  const std::size_t keys = rng() % 3;
  for (std::size_t i = 0; i < keys; ++i) {
    sort.push_back({static_cast<SongSortColumn>(rng() % 5),
                    rng() % 2 == 0 ? SortDirection::Ascending : SortDirection::Descending});
  }
  return sort;
}

// A sample of requests: every filter three times (once plain, twice with a random order,
// search and window), and every search alone.
std::vector<std::pair<LoadSongsParams, std::string>> sample_requests(std::mt19937_64& rng) {
  std::vector<std::pair<LoadSongsParams, std::string>> requests;
  const std::vector<Filters> filters = menu_filters();
  for (const Filters& f : filters) {
    for (int variant = 0; variant < 3; ++variant) {
      LoadSongsParams params{.filters = f, .take = 1'000'000};
      if (variant > 0) {
        params.sort = random_sort(rng);
        if (rng() % 3 == 0) params.search = kSearches[rng() % kSearches.size()];
        if (rng() % 5 == 0) params.filters.search = kSearches[rng() % kSearches.size()];
        params.skip = rng() % 8;
        params.take = rng() % 12;
      }
      requests.emplace_back(params, "filters #" + std::to_string(&f - filters.data()) +
                                        ", variant " + std::to_string(variant));
    }
  }
  for (const std::string& search : kSearches) {
    requests.emplace_back(LoadSongsParams{.search = search, .take = 1'000'000}, "search " + search);
  }
  return requests;
}

FilterPlan plan_of(const LoadSongsParams& params) {
  return plan_listing(params.filters, request_search_terms(params).value_or(SearchTerms{}),
                      params.sort);
}

// Whether the request waits for the index when it is not built: search words. (A folder of
// these small libraries is answered through its range of paths.)
bool needs_the_index(const LoadSongsParams& params) {
  return !plan_of(params).terms.empty();
}

// The paths of the songs' payloads (which another program's write may have made differ from
// their rows' paths), as a page gives them.
std::vector<std::string> paths_of(const std::vector<std::int64_t>& ids) {
  return with_library_connection([&](SqliteDb& db) {
    std::vector<std::string> paths;
    for (const std::int64_t id : ids) {
      Statement row = db.prepare("SELECT `songs`.`payload` FROM `songs` WHERE `songs`.`id` = ?");
      row.bind_int64(1, id);
      paths.push_back(row.step() ? library_detail::decode_payload(row.column_text(0)).path.string()
                                 : "(gone)");
    }
    return paths;
  });
}

// A folder's listing as a large folder's is answered before the index (its ids held, its page
// taken from a walk of the order's index) equals the statements', where that way answers it.
void expect_same_as_a_large_folder(const LoadSongsParams& params, const std::string& context) {
  const FilterPlan plan = plan_of(params);
  if (!plan.folder) return;
  const std::optional<ListingSelection> large = with_library_connection([&](SqliteDb& db) {
    return select_folder_by_statements(db, plan, params.skip, params.take, 0);
  });
  if (!large) return;
  const SongsStore plain = test::listing_by_statement(params);
  std::vector<std::string> expected;
  for (const Song& song : plain.processed) expected.push_back(song.path.string());
  EXPECT_EQ(paths_of(large->page), expected) << context;
  EXPECT_EQ(large->counts, (FilteredCounts{plain.processed_count, plain.analyzed_count,
                                           plain.analysis_busy_count}))
      << context;
}

bool index_built() {
  return with_listing(library_connection(),
                      [](SqliteDb&, const std::shared_ptr<ListingIndex>& index) {
                        return index->totals().has_value();
                      });
}

void expect_same_for_all(const std::vector<std::pair<LoadSongsParams, std::string>>& requests,
                         const std::string& context) {
  // The meta poll's counts come from the index once a listing has built it.
  load_song_listing({.search = "a", .take = 1});
  EXPECT_TRUE(index_built()) << context;
  EXPECT_EQ(query_songs_meta(), test::songs_meta_by_statement()) << context;
  for (const auto& [params, name] : requests) {
    ASSERT_NO_FATAL_FAILURE(expect_same(params, context + ", " + name));
  }
}

// Compares the listings with the statements' for a sample of requests: from the index as the
// changes since it was built left it; on a newly opened connection, where pages without search
// words come from the statements before the index is built (a folder's also as a large folder's
// would); and from the index built anew.
void expect_same_listings(const test::ListingLibrary& library, std::mt19937_64& rng,
                          const std::string& context) {
  const auto requests = sample_requests(rng);
  if (index_built()) expect_same_for_all(requests, context + ", index kept in line");
  if (::testing::Test::HasFatalFailure()) return;

  install_library_connection(open_library_db(library.dir() / "songs.db"));
  EXPECT_EQ(query_songs_meta(), test::songs_meta_by_statement()) << context;
  for (const auto& [params, name] : requests) {
    if (needs_the_index(params)) continue;
    ASSERT_NO_FATAL_FAILURE(expect_same(params, context + ", before the index, " + name));
    ASSERT_NO_FATAL_FAILURE(
        expect_same_as_a_large_folder(params, context + ", as a large folder, " + name));
  }
  EXPECT_FALSE(index_built()) << context;

  expect_same_for_all(requests, context + ", index built anew");
}

// Changes of every kind the library makes, and some only raw statements make.
void change_library(test::ListingLibrary& library, std::mt19937_64& rng) {
  std::vector<Song> added;
  for (int i = 0; i < 20; ++i) {
    Song song = test::make_song("/lib/new/" + std::to_string(rng()) + ".mp3",
                                i % 2 == 0 ? "Ünder" : "a", i % 3 == 0 ? "ABBA" : "Neu", "Gold");
    song.is_analyzed = i % 4 == 0;
    added.push_back(std::move(song));
  }
  insert_songs_batch(added);
  library.queue(added[1].file_hash, "analyzing");
  library.queue(added[2].file_hash, "queued");
  // Updates, deletions in the middle, a song re-inserted under a lower id, queue rows moved.
  library.exec(
      "UPDATE songs SET is_analyzed = 1 - is_analyzed, artist = upper(artist) "
      "WHERE id % 7 = 0");
  library.exec("DELETE FROM songs WHERE id % 5 = 1");
  library.exec(
      "INSERT INTO songs (id, path, file_hash, title, artist, album, duration_secs, "
      "is_analyzed, transcript_source, is_video, payload) SELECT 1, '/lib/zz/again.mp3', "
      "file_hash, 'again', 'ZED', 'Zoo', 60.9, 0, 'karaoke', 1, payload FROM songs "
      "WHERE NOT EXISTS (SELECT 1 FROM songs WHERE id = 1) LIMIT 1");
  library.exec("DELETE FROM analysis_queue WHERE rowid % 3 = 0");
  library.exec(
      "UPDATE analysis_queue SET status = 'failed' WHERE status = 'queued' AND rowid % 2 = 0");
  // A change that is rolled back leaves the library as it was.
  EXPECT_THROW(with_library_connection([](SqliteDb& db) {
                 in_transaction(db, [&] {
                   db.exec("UPDATE songs SET title = 'rolled back'");
                   db.exec("DELETE FROM analysis_queue");
                   throw CoreError::message("give up");
                 });
               }),
               CoreError);
}

// Rounds of the test below, one random library each; every fourth library is a large one. A
// sanitizer build runs several times slower and gets fewer rounds, so that the test ends well
// within its time-out on a small, busy machine: AddressSanitizer one large library among four,
// ThreadSanitizer (the test runs on one thread) two small ones.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kRandomLibraries = 2;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kRandomLibraries = 4;
#else
constexpr std::uint64_t kRandomLibraries = 12;
#endif

TEST(SongListing, IndexEqualsTheStatementsOnRandomLibraries) {
  for (std::uint64_t seed = 1; seed <= kRandomLibraries; ++seed) {
    // Each failure names the seed that makes its library again.
    SCOPED_TRACE("random library of seed " + std::to_string(seed));
    test::ListingLibrary library;
    test::fill_random_library(library, seed, seed % 4 == 0 ? 600 : 90);
    std::mt19937_64 rng(seed);
    expect_same_listings(library, rng, "seed " + std::to_string(seed));
    change_library(library, rng);
    expect_same_listings(library, rng, "seed " + std::to_string(seed) + " changed");
    // Emptied tables, as a scan of another source and the start-up leave them.
    clear_analysis_queue();
    replace_all_songs({});
    expect_same_listings(library, rng, "seed " + std::to_string(seed) + " emptied");
    if (HasFatalFailure()) return;
  }
}

// A library larger than one part of the index's build and of a selection, changed through a
// second connection, which the index notices only by the file's data version.
TEST(SongListing, WorksInPartsAndNoticesOtherConnections) {
  test::ListingLibrary library;
  std::vector<Song> songs;
  for (int i = 0; i < 9000; ++i) {
    songs.push_back(test::make_song("/lib/" + std::to_string(i % 37) + "/" + std::to_string(i),
                                    "t" + std::to_string(i % 101), "a" + std::to_string(i % 13)));
  }
  library.add(songs);
  const std::vector<LoadSongsParams> requests = {
      {.search = "t1", .take = 30},
      {.search = "t1",
       .sort = SongSortList{{SongSortColumn::Title, SortDirection::Descending}},
       .skip = 4000,
       .take = 30},
      {.filters = {.folder = "/lib/3"}, .skip = 100, .take = 20},
      {.sort = SongSortList{{SongSortColumn::Artist, SortDirection::Ascending}}, .take = 9000},
  };
  for (const LoadSongsParams& params : requests) {
    ASSERT_EQ(load_song_listing(params), test::listing_by_statement(params));
  }
  {
    SqliteDb other = SqliteDb::open((library.dir() / "songs.db").string(), false);
    other.exec("UPDATE songs SET title = 'x' || title WHERE id % 3 = 0");
  }
  for (const LoadSongsParams& params : requests) {
    const SongsStore after = load_song_listing(params);
    EXPECT_EQ(after, test::listing_by_statement(params));
    EXPECT_NE(after.processed_count, 0u);
  }
}

// Most texts are kept once, searched with A-Z folded; the others keep their normalised form.
// Words past the first sixteen bytes, capitals that start a file name after its folder, texts
// whose normalised form differs, found alike by the index and the statements.
TEST(SongListing, SearchesFindEveryCaseOfTheStoredTexts) {
  test::ListingLibrary library;
  library.add({
      test::make_song("/Music/Zed/Quartz Song.mp3", "The Quick Brown Fox Jumps OVER Lazy Dogs"),
      test::make_song("/music/zed/quartz song 2.mp3", "the quick brown fox jumps over lazy dogs"),
      test::make_song("/Música/Zed/Quartz Été.mp3", "Café OVER the Moon"),
      test::make_song("/Music/ZED/QUARTZ LOUD.mp3", std::string(33, 'A') + "Q"),
      test::make_song("/x/Zz.mp3", ""),
      test::make_song("/x/Été Song.mp3", "Plain Title"),
  });
  const std::pair<const char*, std::uint64_t> searches[] = {
      {"over", 3},   {"lazy dogs", 2},  {"aq", 1},          {"zed/quartz", 4}, {"ed/qu", 4},
      {"été", 2},    {"moon", 1},       {"d/quartz l", 4},  {"x/z", 1},        {"OVER", 3},
      {"zz.mp3", 1}, {"dogsquartz", 0}, {"quartz song", 2},
  };
  for (const auto& [search, count] : searches) {
    const LoadSongsParams params{.search = search, .take = 10};
    ASSERT_NO_FATAL_FAILURE(expect_same(params, std::string("search ") + search));
    EXPECT_EQ(load_song_listing(params).processed_count, count) << search;
  }
}

// Durations past 32 bits, the edges of 32 bits and fractions, in both orders, before and after
// their songs change (a long duration made short and a short one long).
TEST(SongListing, DurationsOfEveryRangeSortAsStored) {
  test::ListingLibrary library;
  const double durations[] = {2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 1e12,
                              -1e12,        1e30,         5.9,           -0.5,          0.0};
  std::vector<Song> songs;
  for (const double duration : durations) {
    Song song = test::make_song("/d/" + std::to_string(songs.size()) + ".mp3", "Song");
    song.duration_secs = duration;
    songs.push_back(std::move(song));
  }
  library.add(songs);
  const auto expect_both_orders = [](const std::string& context) {
    for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
      for (const char* search : {"", ".mp3"}) {
        const LoadSongsParams params{.search = search,
                                     .sort = SongSortList{{SongSortColumn::Duration, direction}},
                                     .take = 20};
        ASSERT_NO_FATAL_FAILURE(expect_same(params, context));
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(expect_both_orders("as stored"));
  library.exec(
      "UPDATE songs SET duration_secs = CASE WHEN abs(duration_secs) > 3e9 THEN 7 ELSE 4e9 END "
      "WHERE id % 2 = 0");
  ASSERT_NO_FATAL_FAILURE(expect_both_orders("changed"));
}

// The same requests asked again after each kind of change: a selection kept from the last
// answer may only be brought forward by the songs appended since; every other change asks anew.
TEST(SongListing, RequestsAskedAgainFollowEveryChange) {
  test::ListingLibrary library;
  test::fill_random_library(library, 5, 600);
  const std::vector<LoadSongsParams> requests = {
      {.take = 25},
      {.skip = 40, .take = 25},
      {.search = "a", .take = 25},
      {.filters = {.folder = "/lib/"}, .take = 10},
      {.filters = {.query = "queued"}, .take = 10},
      {.sort = SongSortList{{SongSortColumn::Status, SortDirection::Descending}}, .take = 10},
      {.sort = SongSortList{{SongSortColumn::Title, SortDirection::Descending}}, .take = 0},
  };
  const auto expect_answers = [&](const std::string& context) {
    for (const LoadSongsParams& params : requests) {
      EXPECT_EQ(load_song_listing(params), test::listing_by_statement(params)) << context;
    }
  };
  load_song_listing({.search = "a", .take = 1});  // builds the index
  expect_answers("first");
  int added = 0;
  const auto append = [&](const std::string& artist) {
    std::vector<Song> songs;
    for (int i = 0; i < 30; ++i, ++added) {
      Song song = test::make_song(
          "/lib/new" + std::to_string(added % 3) + "/" + std::to_string(added) + ".mp3",
          "aa " + std::to_string(added), artist, "New");
      song.is_analyzed = added % 4 == 0;
      songs.push_back(std::move(song));
    }
    insert_songs_batch(songs);
    return songs;
  };
  // New songs that come first in the default order and match the search, twice over.
  const std::vector<Song> first = append("0 first");
  expect_answers("appended");
  append("00 first");
  expect_answers("appended again");
  // Each change below also comes with songs appended, which alone would let the last answers
  // be brought forward.
  library.queue(first[3].file_hash, "analyzing");
  append("000 first");
  expect_answers("queued");
  library.exec("UPDATE songs SET artist = 'ZZZ' WHERE artist = '00 first'");
  append("0000 first");
  expect_answers("updated");
  library.exec("DELETE FROM songs WHERE artist = '0000 first' AND id % 2 = 0");
  append("00000 first");
  expect_answers("deleted");
}

// Listings on several threads while songs and queue rows change: each answer is whole, and the
// index ends up in line with the library.
TEST(SongListing, ListsWhileTheLibraryChanges) {
  test::ListingLibrary library;
  test::fill_random_library(library, 7, 300);
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      const Song song = test::make_song("/lib/w/" + std::to_string(i) + ".mp3",
                                        "Wörk " + std::to_string(i), i % 2 == 0 ? "ABBA" : "Neu");
      insert_songs_batch(std::vector<Song>{song});
      library.queue(song.file_hash, i % 3 == 0 ? "analyzing" : "queued");
      if (i % 10 == 9) library.exec("DELETE FROM songs WHERE id % 11 = " + std::to_string(i % 11));
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      const LoadSongsParams params{.search = t == 0   ? "work"
                                             : t == 1 ? ""
                                                      : "abba",
                                   .filters = {.query = t == 2 ? "queued" : ""},
                                   .take = 20};
      while (writing) {
        const SongsStore store = load_song_listing(params);
        EXPECT_LE(store.processed.size(), 20u);
        EXPECT_LE(store.analyzed_count, store.processed_count);
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  std::mt19937_64 rng(7);
  expect_same_listings(library, rng, "after the changes");
}

}  // namespace
}  // namespace quill::core
