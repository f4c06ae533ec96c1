#include "library_db/listing/song_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "core_error/core_error.hpp"
#include "library_db/library_connection.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/filter_plan.hpp"
#include "library_db/listing/library_counts.hpp"
#include "library_db/listing/song_filters.hpp"
#include "library_db/listing_fixture.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"

namespace quill::core {
namespace {

using test::make_song;
using test::titles;
using PageTitles = std::vector<std::string>;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

SongsStore page(LoadSongsParams params) {
  return load_songs_page_or_empty(params);
}

PageTitles page_titles(LoadSongsParams params) {
  if (params.take == 0) params.take = 100;
  return titles(load_song_listing(params).processed);
}

TEST(SongPages, WindowAndCountsOfTheFilteredSet) {
  test::ListingLibrary library;
  std::vector<Song> songs;
  for (const char* t : {"a", "b", "c", "d", "e"})
    songs.push_back(make_song(std::string("/m/") + t, t));
  songs[0].is_analyzed = true;
  library.add(songs);
  library.queue(songs[1].file_hash, "analyzing");
  library.queue(songs[2].file_hash, "failed");
  library.set_meta("/m", 7);

  struct Case {
    std::uint64_t skip, take;
    PageTitles expected;
  };
  const Case cases[] = {
      {0, 0, {}},
      {5, 10, {}},
      {1, 2, {"b", "c"}},
      {0, kMax, {"a", "b", "c", "d", "e"}},  // past the signed range: still every song
      {kMax, 10, {}},
  };
  for (const auto& c : cases) {
    const SongsStore store = page({.skip = c.skip, .take = c.take});
    EXPECT_EQ(titles(store.processed), c.expected) << c.skip << "/" << c.take;
    EXPECT_EQ(store.count, 7u);
    EXPECT_EQ(store.folder, "/m");
    // The failed song counts in the total only.
    EXPECT_EQ(store.processed_count, 5u);
    EXPECT_EQ(store.analyzed_count, 1u);
    EXPECT_EQ(store.analysis_busy_count, 1u);
  }
}

TEST(SongPages, DefaultOrderIsArtistThenTitleIgnoringAsciiCase) {
  test::ListingLibrary library;
  library.add({make_song("/1", "x", "élan"), make_song("/2", "y", "Élan"),
               make_song("/3", "B", "queen"), make_song("/4", "a", "Queen"),
               make_song("/5", "c", "ABBA")});
  EXPECT_EQ(page_titles({}), (PageTitles{"c", "a", "B", "y", "x"}));
}

TEST(SongPages, ExplicitSortsEndWithTheRowId) {
  test::ListingLibrary library;
  auto timed = [](std::string path, std::string title, std::string artist, double secs) {
    Song s = make_song(std::move(path), std::move(title), std::move(artist));
    s.duration_secs = secs;
    return s;
  };
  library.add({timed("/1", "one", "b", 200.9), timed("/2", "two", "a", 200.2),
               timed("/3", "three", "c", 10), timed("/4", "One", "c", 5)});
  using C = SongSortColumn;
  using D = SortDirection;
  struct Case {
    const char* name;
    SongSortList sort;
    PageTitles expected;
  };
  const Case cases[] = {
      {"whole seconds, ties by id", {{C::Duration, D::Ascending}}, {"One", "three", "one", "two"}},
      {"descending ties by id descending",
       {{C::Duration, D::Descending}},
       {"two", "one", "three", "One"}},
      {"title then artist descending",
       {{C::Title, D::Ascending}, {C::Artist, D::Descending}},
       {"One", "one", "three", "two"}},
      {"same title, last key ascending",
       {{C::Title, D::Ascending}, {C::Title, D::Ascending}},
       {"one", "One", "three", "two"}},
      {"album ties by id", {{C::Album, D::Descending}}, {"One", "three", "two", "one"}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_titles({.sort = c.sort}), c.expected) << c.name;
}

TEST(SongPages, StatusSortRanksQueueStateThenTranscriptSource) {
  test::ListingLibrary library;
  auto song = [](std::string title, bool analysed, std::optional<TranscriptSource> source) {
    Song s = make_song("/" + title, title);
    s.is_analyzed = analysed;
    s.transcript_source = source;
    return s;
  };
  using T = TranscriptSource;
  // Inserted so that row order differs from rank order.
  const std::vector<Song> songs = {
      song("usdx", true, T::Usdx),
      song("other", true, T::Lyrics),
      song("lrc", true, T::Lrc),
      song("none", true, std::nullopt),
      song("generated", true, T::Generated),
      song("lyrics", true, T::Lyrics),
      song("queued", false, std::nullopt),
      song("fresh", false, std::nullopt),
      song("failed", false, std::nullopt),
      song("analysed-failed", true, T::Lyrics),
      song("analysing", false, std::nullopt),
      song("fresh2", false, std::nullopt),
  };
  library.add(songs);
  library.exec("UPDATE songs SET transcript_source = 'karaoke' WHERE title = 'other'");
  library.queue(songs[6].file_hash, "queued");
  library.queue(songs[8].file_hash, "failed");
  library.queue(songs[9].file_hash, "failed");
  library.queue(songs[10].file_hash, "analyzing");

  const PageTitles ascending = {
      "analysing", "failed", "analysed-failed", "fresh", "fresh2", "queued",
      "lyrics",    "none",   "generated",       "lrc",   "usdx",   "other"};
  EXPECT_EQ(page_titles({.sort = SongSortList{{SongSortColumn::Status, SortDirection::Ascending}}}),
            ascending);
  const PageTitles descending = {"other",  "usdx",     "lrc",    "generated", "none",
                                 "lyrics", "queued",   "fresh2", "fresh",     "analysed-failed",
                                 "failed", "analysing"};
  EXPECT_EQ(
      page_titles({.sort = SongSortList{{SongSortColumn::Status, SortDirection::Descending}}}),
      descending);
}

TEST(SongPages, QueuedGroupAndPlaylistHaveTheirOwnDefaultOrder) {
  test::ListingLibrary library;
  const std::vector<Song> songs = {make_song("/1", "first"), make_song("/2", "second"),
                                   make_song("/3", "third"), make_song("/4", "idle")};
  library.add(songs);
  library.queue(songs[2].file_hash, "queued");
  library.queue(songs[0].file_hash, "queued");
  library.queue(songs[1].file_hash, "analyzing");
  EXPECT_EQ(page_titles({.filters = {.query = "queued"}}),
            (PageTitles{"second", "third", "first"}));
  // Only the quick group orders by the queue, not the status filter.
  EXPECT_EQ(page_titles({.filters = {.status = "queued"}}), (PageTitles{"first", "third"}));

  library.playlist("p", "P", {"/4", "/1", "/3"});
  EXPECT_EQ(page_titles({.filters = {.playlist = "p"}}), (PageTitles{"idle", "first", "third"}));
}

TEST(SongPages, SearchOfTheRequestAndOfTheFiltersBothApply) {
  test::ListingLibrary library;
  library.add(
      {make_song("/1", "red apple"), make_song("/2", "green apple"), make_song("/3", "red car")});
  const SongsStore store = page({.search = " apple ", .filters = {.search = "red"}, .take = 10});
  EXPECT_EQ(titles(store.processed), (PageTitles{"red apple"}));
  EXPECT_EQ(store.processed_count, 1u);
  EXPECT_EQ(page_titles({.search = "   "}).size(), 3u);
}

TEST(SongPages, FailuresGiveTheEmptyListing) {
  test::ListingLibrary library;
  library.add({make_song("/1", "a"), make_song("/2", "b"), make_song("/3", "c")});
  library.set_meta("/lib", 3);
  library.exec("UPDATE songs SET payload = '{broken' WHERE title = 'c'");
  // Outside the page the broken payload does no harm.
  EXPECT_EQ(titles(page({.take = 2}).processed), (PageTitles{"a", "b"}));
  EXPECT_EQ(page({.take = 3}), SongsStore{});
  library.exec("DELETE FROM library_meta");
  EXPECT_EQ(page({.take = 1}), SongsStore{});
}

TEST(LibraryCounts, SongsMetaAndFilteredCounts) {
  test::ListingLibrary library;
  EXPECT_EQ(query_songs_meta(), SongsMeta{});

  std::vector<Song> songs;
  for (int i = 0; i < 10; ++i) {
    Song s = make_song("/lib/" + std::to_string(i), "t" + std::to_string(i));
    s.is_video = i < 3;
    s.is_analyzed = i >= 6;
    songs.push_back(s);
  }
  library.add(songs);
  library.set_meta("/lib", 10);
  library.queue(songs[0].file_hash, "queued");
  library.queue(songs[9].file_hash, "failed");
  EXPECT_EQ(query_songs_meta(), (SongsMeta{.count = 10,
                                           .folder = "/lib",
                                           .processed_count = 10,
                                           .songs_count = 7,
                                           .videos_count = 3,
                                           .analyzed_count = 4}));
  EXPECT_EQ(count_filtered_songs({}, std::nullopt), (FilteredCounts{10, 4, 1}));
  EXPECT_EQ(count_filtered_songs({.filters = {.query = "videos"}}, std::nullopt),
            (FilteredCounts{3, 0, 1}));
  EXPECT_EQ(count_filtered_songs({.filters = {.artist = "nobody"}}, std::nullopt),
            (FilteredCounts{0, 0, 0}));
  EXPECT_EQ(count_filtered_songs({}, SearchTerms{"t9"}), (FilteredCounts{1, 1, 0}));

  library.exec("DELETE FROM library_meta");
  EXPECT_THROW(query_songs_meta(), CoreError);
  EXPECT_EQ(load_songs_meta_or_default(), SongsMeta{});
}

TEST(LibraryCounts, BusyCountsEverySongOfAQueuedHash) {
  test::ListingLibrary library;
  std::vector<Song> songs = {make_song("/a", "red one"), make_song("/b", "red two"),
                             make_song("/c", "blue"), make_song("/d", "red three"),
                             make_song("/e", "red four")};
  songs[1].file_hash = songs[0].file_hash;  // one content at two paths
  songs[4].is_analyzed = true;
  library.add(songs);
  library.queue(songs[0].file_hash, "queued");
  library.queue(songs[2].file_hash, "analyzing");
  library.queue(songs[3].file_hash, "failed");
  EXPECT_EQ(count_filtered_songs({}, std::nullopt), (FilteredCounts{5, 1, 3}));
  EXPECT_EQ(count_filtered_songs({}, SearchTerms{"red"}), (FilteredCounts{4, 1, 2}));
  EXPECT_EQ(count_filtered_songs({.filters = {.query = "queued"}}, std::nullopt),
            (FilteredCounts{3, 0, 3}));
}

// The poll counts the songs with is_video 0 as those no other value takes; values that no
// program of ours writes must not change that.
TEST(LibraryCounts, AudioCountIsExactForEveryStoredFlagValue) {
  for (const char* value : {"0", "1", "2", "-1", "0.5", "'video'", "x'00'"}) {
    SCOPED_TRACE(value);
    test::ListingLibrary library;
    std::vector<Song> songs;
    for (int i = 0; i < 6; ++i) {
      Song s = make_song("/lib/" + std::to_string(i), "t" + std::to_string(i));
      s.is_video = i >= 4;
      songs.push_back(s);
    }
    library.add(songs);
    library.exec(std::string("UPDATE songs SET is_video = ") + value + " WHERE id = 1");
    const SongsMeta meta = query_songs_meta();
    const auto count = [](const char* where) {
      return with_library_connection([&](SqliteDb& db) {
        Statement statement = db.prepare(std::string("SELECT COUNT(*) FROM songs WHERE ") + where);
        return statement.step() ? static_cast<std::uint64_t>(statement.column_int64(0)) : 0;
      });
    };
    EXPECT_EQ(meta.processed_count, 6u);
    EXPECT_EQ(meta.songs_count, count("is_video = 0"));
    EXPECT_EQ(meta.videos_count, count("is_video = 1"));
  }
}

// The meta poll's speed rests on these plans: counts by flag from their indexes.
TEST(LibraryCounts, FlagCountsUseTheirIndexes) {
  test::ListingLibrary library;
  struct Case {
    std::string statement;
    const char* index;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` = ?)", "idx_songs_is_video"},
      {"SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` > ?)",
       "idx_songs_is_video (is_video>?)"},
      {"SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_video` < ?)",
       "idx_songs_is_video (is_video<?)"},
      {"SELECT COUNT(*) FROM `songs` WHERE (`songs`.`is_analyzed` = ?)", "idx_songs_is_analyzed"},
  };
  for (const auto& c : cases) {
    const std::string plan = with_library_connection([&](SqliteDb& db) {
      Statement explain = db.prepare("EXPLAIN QUERY PLAN " + c.statement);
      std::string text;
      while (explain.step()) text += explain.column_text(3) + "\n";
      return text;
    });
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.statement << "\n" << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.statement << "\n" << plan;
  }
}

// What the front end asks for while a scan stores songs: a page, a search, counts and the poll.
struct AskedDuringStore {
  SongsStore page, search;
  FilteredCounts counts;
  SongsMeta meta;
};

AskedDuringStore ask_all() {
  return AskedDuringStore{
      .page = load_song_listing({.take = 10}),
      .search = load_song_listing({.search = "old two", .take = 10}),
      .counts = count_filtered_songs({.filters = {.query = "analysed"}}, std::nullopt),
      .meta = query_songs_meta(),
  };
}

// Rows of new songs for a long store, `count` of them from `first` on.
std::vector<SongRow> new_rows(int first, int count) {
  std::vector<SongRow> rows;
  std::string skipped;
  for (int i = first; i < first + count; ++i) {
    Song song = make_song("/new/" + std::to_string(i), "new " + std::to_string(i));
    song.is_analyzed = true;
    rows.push_back(*storable_row(song, skipped));
  }
  return rows;
}

// Pages, searches, counts and the meta poll are answered while a scan's long store holds the
// library lock inside its write transaction, and show the library as it was last committed.
TEST(SnapshotReads, AnsweredWhileALongStoreHoldsItsWriteTransaction) {
  test::ListingLibrary library;
  std::vector<Song> old = {make_song("/old/1", "old one"), make_song("/old/2", "old two")};
  old[0].is_analyzed = true;
  library.add(old);
  library.set_meta("/old", 2);
  library.queue(old[1].file_hash, "queued");
  // The listing index is built, as after the start.
  ASSERT_EQ(page_titles({}), (PageTitles{"old one", "old two"}));

  int handed = 0;
  std::future<AskedDuringStore> asked;
  bool answered_in_store = false;
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    if (handed == 3) return {};
    if (!wait && handed == 2) {
      // The store holds the library lock and its transaction has two batches in it: another
      // thread's requests must come back before this one goes on. (A request that waited for
      // the lock would wait here for good; the time-out only keeps such a failure from hanging.)
      asked = std::async(std::launch::async, ask_all);
      answered_in_store = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }
    ++handed;
    return new_rows(handed * 10, 3);
  });
  ASSERT_TRUE(answered_in_store);
  const AskedDuringStore during = asked.get();
  EXPECT_EQ(titles(during.page.processed), (PageTitles{"old one", "old two"}));
  EXPECT_EQ(during.page.processed_count, 2u);
  EXPECT_EQ(during.page.analysis_busy_count, 1u);
  EXPECT_EQ(during.page.folder, "/old");
  EXPECT_EQ(titles(during.search.processed), (PageTitles{"old two"}));
  EXPECT_EQ(during.counts, (FilteredCounts{1, 1, 0}));
  EXPECT_EQ(during.meta, (SongsMeta{.count = 2,
                                    .folder = "/old",
                                    .processed_count = 2,
                                    .songs_count = 2,
                                    .videos_count = 0,
                                    .analyzed_count = 1}));

  // Once the store has ended, the listing index answers again, with every song.
  const AskedDuringStore after = ask_all();
  EXPECT_EQ(after.page.processed_count, 11u);
  EXPECT_EQ(titles(after.search.processed), (PageTitles{"old two"}));
  EXPECT_EQ(after.counts, (FilteredCounts{10, 10, 0}));
  EXPECT_EQ(after.meta.processed_count, 11u);
}

// A long store that a reader looks on ends its transaction once it has lasted a while, so that
// the reader's next look finds the songs stored so far.
TEST(SnapshotReads, ALongStoreCommitsForAReaderThatLooksOn) {
  test::ListingLibrary library;
  int handed = 0;
  std::vector<std::uint64_t> seen;
  // A look from another thread; one that waits for the library lock is kept waiting for the
  // store's end, and counts as no answer.
  std::vector<std::future<std::uint64_t>> looks;
  const auto look = [&] {
    std::future<std::uint64_t>& asked = looks.emplace_back(
        std::async(std::launch::async, [] { return query_songs_meta().processed_count; }));
    if (asked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return kMax;
    return asked.get();
  };
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    // Between batches: inside the transaction (without `wait`) or after a commit (with it).
    if (handed > 0) seen.push_back(look());
    if (!wait && handed == 1) {
      // Longer than a transaction lasts at least while readers look on.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    if (handed == 2) return {};
    ++handed;
    return new_rows(handed * 10, 2);
  });
  // The look inside the first transaction found nothing; the store committed after the second
  // batch, which the next look found. (Without a reader both batches go in one transaction.)
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 4}));
  EXPECT_EQ(query_songs_meta().processed_count, 4u);
}

// During a long store, searches and folder pages come from the listing index that the store
// brings up to date after each commit: inside a transaction they show the last commit, with the
// songs of the store's earlier transactions and none of the open one's.
TEST(SnapshotReads, SearchesDuringALongStoreShowItsLastCommit) {
  test::ListingLibrary library;
  std::vector<Song> old = {make_song("/old/1", "old one"), make_song("/old/2", "old two")};
  library.add(old);
  library.queue(old[1].file_hash, "queued");
  // A search builds the listing index, as the start does.
  ASSERT_EQ(page_titles({.search = "old"}), (PageTitles{"old one", "old two"}));

  struct Asked {
    SongsStore search, folder, old;
    FilteredCounts counts;
    std::size_t kept = 0;  // songs in the index the store keeps; 0 without one
  };
  const auto ask = [] {
    const std::shared_ptr<ListingIndex> kept = listing_kept_by_store(library_connection());
    return Asked{
        .search = load_song_listing({.search = "NEW", .take = 10}),
        .folder = load_song_listing({.filters = {.folder = "/new/"}, .take = 2}),
        .old = load_song_listing({.search = "old", .take = 10}),
        .counts = count_filtered_songs({.search = "new"}, request_search_terms({.search = "new"})),
        .kept = kept ? kept->size() : 0,
    };
  };
  // The first transaction holds one batch; the second is held open while another thread asks.
  int call = 0;
  std::optional<Asked> asked;
  store_row_batches(current_scan_generation(), [&](bool) -> std::vector<SongRow> {
    switch (call++) {
      case 0:
        return new_rows(10, 3);
      case 2:  // after the first commit
        return new_rows(20, 3);
      case 3: {
        std::future<Asked> during = std::async(std::launch::async, ask);
        if (during.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
          asked = during.get();
        }
        return {};
      }
      default:
        return {};
    }
  });
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->kept, 5u);
  EXPECT_EQ(titles(asked->search.processed), (PageTitles{"new 10", "new 11", "new 12"}));
  EXPECT_EQ(asked->search.processed_count, 3u);
  EXPECT_EQ(asked->search.analyzed_count, 3u);
  EXPECT_EQ(titles(asked->folder.processed), (PageTitles{"new 10", "new 11"}));
  EXPECT_EQ(asked->folder.processed_count, 3u);
  EXPECT_EQ(titles(asked->old.processed), (PageTitles{"old one", "old two"}));
  EXPECT_EQ(asked->old.analysis_busy_count, 1u);
  EXPECT_EQ(asked->counts, (FilteredCounts{3, 3, 0}));

  // After the store the index holds every song; it is no longer kept by a store.
  EXPECT_EQ(listing_kept_by_store(library_connection()), nullptr);
  EXPECT_EQ(page_titles({.search = "new"}),
            (PageTitles{"new 10", "new 11", "new 12", "new 20", "new 21", "new 22"}));
}

// A long store's commits of many new songs go into the index it keeps a part at a time, with
// the searches asked meanwhile let in between the parts: each answer counts no more songs than
// the last commit has, none counts fewer than an earlier one, and the index has every song once
// the store has ended.
TEST(SnapshotReads, SearchesBesideLargeCommitsCountTheirSongsInOrder) {
  test::ListingLibrary library;
  library.add({make_song("/old/1", "old one")});
  ASSERT_EQ(page_titles({.search = "old"}), (PageTitles{"old one"}));

  std::atomic<bool> storing = true;
  std::vector<std::uint64_t> counts;
  std::thread asker([&] {
    while (storing) {
      counts.push_back(load_song_listing({.search = "new", .take = 1}).processed_count);
    }
  });
  int handed = 0;
  store_row_batches(current_scan_generation(), [&](bool) -> std::vector<SongRow> {
    if (handed == 4) return {};
    ++handed;
    return new_rows(handed * 100000, 10000);
  });
  storing = false;
  asker.join();
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_LE(counts.empty() ? 0 : counts.back(), 40000u);
  EXPECT_EQ(load_song_listing({.search = "new", .take = 1}).processed_count, 40000u);
  EXPECT_EQ(load_song_listing({.search = "old", .take = 1}).processed_count, 1u);
}

// The songs table's indexes, by name.
std::string song_indexes() {
  return with_library_connection([](SqliteDb& db) {
    Statement names = db.prepare(
        "SELECT group_concat(`name`, ' ') FROM (SELECT `name` FROM `sqlite_schema` "
        "WHERE `type` = 'index' AND `tbl_name` = 'songs' ORDER BY `name`)");
    names.step();
    return names.column_text(0);
  });
}

// A first scan's store, into an empty library, leaves out the indexes of the other sort orders
// and of the paths while it runs: pages in every order and of a folder are answered meanwhile,
// and each index is there again when the store ends (the paths' one of its own now), or at the
// next open after a run that ended during the store.
TEST(SnapshotReads, AFirstStoreAnswersEveryOrderAndEndsWithEveryIndex) {
  test::ListingLibrary library;
  std::string every_index = song_indexes();
  const std::string table_path_index = " sqlite_autoindex_songs_1";
  ASSERT_TRUE(every_index.ends_with(table_path_index)) << every_index;
  every_index.erase(every_index.size() - table_path_index.size());
  every_index.insert(every_index.find("idx_songs_status_rank"), "idx_songs_path ");
  const auto rows = [](std::vector<std::pair<const char*, double>> songs) {
    std::vector<SongRow> batch;
    std::string skipped;
    for (const auto& [title, secs] : songs) {
      Song song = make_song(std::string("/new/") + title, title, "same artist", title);
      song.duration_secs = secs;
      batch.push_back(*storable_row(song, skipped));
    }
    return batch;
  };
  const auto sorted = [](SongSortColumn column, SortDirection direction) {
    return page_titles({.sort = SongSortList{{column, direction}}});
  };
  using C = SongSortColumn;
  using D = SortDirection;
  int handed = 0;
  std::vector<PageTitles> during;
  PageTitles folder_during;
  store_row_batches(current_scan_generation(), [&](bool wait) -> std::vector<SongRow> {
    if (handed == 1 && !wait) {
      // A reader looks on, and the transaction lasts long enough to commit for it.
      query_songs_meta();
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    if (handed == 2 && wait) {
      for (const C column : {C::Title, C::Album, C::Duration}) {
        during.push_back(sorted(column, D::Descending));
      }
      during.push_back(sorted(C::Duration, D::Ascending));
      folder_during = page_titles({.filters = {.folder = "/new/"}, .take = 10});
    }
    if (handed == 2) return {};
    ++handed;
    return handed == 1 ? rows({{"c", 3}, {"a", 1}, {"b", 2}})
                       : rows({{"f", 6}, {"d", 4}, {"e", 5}});
  });
  const PageTitles descending = {"f", "e", "d", "c", "b", "a"};
  const PageTitles ascending = {"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(during, (std::vector<PageTitles>{descending, descending, descending, ascending}));
  EXPECT_EQ(folder_during, ascending);
  EXPECT_EQ(song_indexes(), every_index);
  EXPECT_EQ(sorted(C::Duration, D::Ascending), ascending);

  // A run that ended during such a store left the file without them.
  library.exec(
      "DROP INDEX `idx_songs_title`; DROP INDEX `idx_songs_album`; "
      "DROP INDEX `idx_songs_duration`; DROP INDEX `idx_songs_status_rank`; "
      "DROP INDEX `idx_songs_path`");
  install_library_connection(open_library_db(library.dir() / "songs.db"));
  EXPECT_EQ(song_indexes(), every_index);
}

// A first page sorted by duration or status, asked before the listing index is built, reads a
// page's worth of an index instead of every song: the ORDER BY must be written as the index is.
TEST(LibraryCounts, DurationAndStatusPagesWalkTheirIndexes) {
  test::ListingLibrary library;
  for (const SongSortColumn column : {SongSortColumn::Duration, SongSortColumn::Status}) {
    for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
      const FilterPlan plan = plan_listing({}, {}, SongSortList{{column, direction}});
      SongConditions conditions;
      if (column == SongSortColumn::Status) {
        add_queue_membership(conditions, kAnyQueueStatus & ~queue_bit(QueueStatus::None), false);
      }
      const SqlOrder order = song_order(plan, StatusRank::WithoutQueueRow);
      const std::string statement = "SELECT `songs`.`id` FROM `songs` " +
                                    conditions.where_clause() + " ORDER BY " + order.terms +
                                    " LIMIT 25";
      const std::string text = with_library_connection([&](SqliteDb& db) {
        Statement explain = db.prepare("EXPLAIN QUERY PLAN " + statement);
        std::string lines;
        while (explain.step()) lines += explain.column_text(3) + "\n";
        return lines;
      });
      const char* index =
          column == SongSortColumn::Duration ? "idx_songs_duration" : "idx_songs_status_rank";
      EXPECT_NE(text.find(index), std::string::npos) << statement << "\n" << text;
      EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << statement << "\n" << text;
    }
  }
}

}  // namespace

}  // namespace quill::core
