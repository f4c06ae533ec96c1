/*
 * Runs syncs of a Plex source against a fake Plex server and checks the stored songs, covers and
 * playlists, the requests sent and the messages logged. Each test fills or breaks the fake first,
 * then builds a source and syncs, and reads the results back through the fixture. The fake keeps
 * its listing, faults and request record between syncs of one test, so a second sync starts from
 * what the first one left. A log capture has to exist before the sync whose messages it checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "platform/file_io.hpp"
#include "source/plex/plex_fixture.hpp"
#include "source/remote/remote_files.hpp"
#include "support/error_of.hpp"
#include "support/log_capture.hpp"

namespace quill::core {
namespace {

using plex_test::jpeg_bytes;
using test::error_of;
using test::fake_plex_tracks;
using test::FakePlexItem;
using test::FakePlexPlaylist;
using test::FakeReply;

class PlexSyncTest : public plex_test::PlexLibraryTest {
 protected:
  // The start index of every listing page asked for, of the given type.
  std::vector<std::string> page_starts(const std::string& type = "10") const {
    std::vector<std::string> starts;
    // The record covers every sync and section of the test so far, in order of arrival, so a test
    // that syncs twice sees both runs' pages.
    for (const test::FakeRequest& request : server_->requests_to("/library/sections/")) {
      if (request.query("type") == type) {
        // A request without a start index shows up as "?", so the comparison fails instead of
        // missing it.
        starts.push_back(request.query("X-Plex-Container-Start").value_or("?"));
      }
    }
    return starts;
  }
  std::size_t stored() const { return songs().size(); }
  // Stores items 1..count as they are now, then changes the fake's listing.
  void stored_before(std::size_t count) {
    // The listing is set before the sync; a caller that wants a different one sets it after this
    // returns.
    server_->set_items("1", fake_plex_tracks(count));
    auto first = source();
    sync(*first);
    ASSERT_EQ(stored(), count);
  }
};

TEST_F(PlexSyncTest, StoresAThousandItemsPageByPage) {
  std::vector<FakePlexItem> items = fake_plex_tracks(1000);
  // Ids count from 1, so index 3 is item "4". The clip is stored as a video and the album is not
  // stored, which gives 999 songs from 1000 items seen.
  items[3].type = "clip";
  items[4].type = "album";
  server_->set_items("1", items);
  auto plex = source();
  test::LogCapture log;
  sync(*plex);

  // The announced total ends the paging: after the page at 800 all 1000 items have been seen, and
  // no request for 1000 follows.
  EXPECT_EQ(page_starts("10"), (std::vector<std::string>{"0", "200", "400", "600", "800"}));
  EXPECT_EQ(page_starts("12"), std::vector<std::string>{"0"});
  const test::FakeRequest first = server_->requests_to("/library/sections/").front();
  EXPECT_EQ(first.target,
            "/library/sections/1/all?type=10&sort=titleSort%3Aasc&X-Plex-Container-Start=0&"
            "X-Plex-Container-Size=200");
  EXPECT_EQ(stored(), 999u);  // the album is seen but not a song
  const std::map<std::string, Song> songs = this->songs();
  EXPECT_TRUE(songs.at("4").is_video);
  EXPECT_EQ(songs.at("1").title, "Song 1");
  EXPECT_EQ(meta(),
            std::make_pair(std::string("Plex: Fake Plex (fake-machine)"), std::int64_t{1000}));
  EXPECT_TRUE(log.has("[plex] Sync done \xE2\x80\x94 saw 1000 items"));
}

TEST_F(PlexSyncTest, PagesWithoutATotalUntilAShortPage) {
  server_->omit_total_size(true);
  server_->set_items("1", fake_plex_tracks(450));
  auto plex = source();
  sync(*plex);
  // With no total to go by, the page at 400 ends the listing: it holds 50 items where 200 were
  // asked for.
  EXPECT_EQ(page_starts(), (std::vector<std::string>{"0", "200", "400"}));
  EXPECT_EQ(stored(), 450u);
}

TEST_F(PlexSyncTest, PrunesOnlyAfterACompleteListing) {
  stored_before(450);
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  // Each fault leaves the sync without proof that items 301 to 450 are gone, so all 450 songs must
  // stay.
  const Case cases[] = {
      {"an empty page before the announced total", [&] { server_->empty_page_at(200); }},
      {"a server that ignores the start index", [&] { server_->ignore_start(true); }},
      {"a failing video pass",
       [&] {
         server_->on_request([](const test::FakeRequest& r) {
           // Throwing in the hook drops the connection. Only the type 12 pass fails; the main
           // listing arrives whole, yet that alone does not permit removal.
           if (r.query("type") == "12") throw std::runtime_error("drop");
         });
       }},
      {"an empty listing of a section that still has its items",
       [&] {
         // Here the count and the items agree, 0 of 0, so comparing them cannot reveal the fault.
         server_->override_path(
             "/library/sections/1/all",
             FakeReply{.body = R"({"MediaContainer":{"size":0,"totalSize":0,"Metadata":[]}})",
                       .headers = {{"Content-Type", "application/json"}}});
       }},
  };
  for (const Case& c : cases) {
    server_->set_items("1", fake_plex_tracks(300));  // items 301..450 are gone
    c.fault();
    auto plex = source();
    test::LogCapture log;
    sync(*plex);
    EXPECT_EQ(stored(), 450u) << c.name;
    EXPECT_TRUE(log.has("no song is removed")) << c.name;
    // Every fault is cleared, whichever was set; one left over would keep the songs in the next
    // case and hide what that case tests.
    server_->empty_page_at(std::nullopt);
    server_->ignore_start(false);
    server_->on_request(nullptr);
    server_->clear_override("/library/sections/1/all");
  }
  // The same listing without a fault removes the 150 songs, which shows that the faults were what
  // kept them above.
  server_->set_items("1", fake_plex_tracks(300));
  auto plex = source();
  sync(*plex);
  EXPECT_EQ(stored(), 300u);
  server_->on_request([](const test::FakeRequest& r) {
    if (r.query("type") == "12") throw std::runtime_error("drop");
  });
  test::LogCapture log;
  sync(*plex);
  EXPECT_TRUE(log.has("[plex] associated video scan unavailable for section 1: "));
}

TEST_F(PlexSyncTest, FailuresOfTheListingOrTheStoredIdsStopTheSync) {
  stored_before(10);
  server_->override_path("/library/sections/1/all", FakeReply{.status = 500});
  auto plex = source();
  EXPECT_EQ(error_of([&] { sync(*plex); }),
            "Plex list section items: HTTP status 500 Internal Server Error");
  EXPECT_EQ(stored(), 10u);
  // With the listing working again, the last error below can only come from the renamed table.
  server_->clear_override("/library/sections/1/all");

  auto none = source({});
  EXPECT_EQ(error_of([&] { sync(*none); }), "Plex source has no selected music libraries");

  // Without the stored ids every item would look new.
  inspect().exec("ALTER TABLE songs RENAME TO songs_away");
  EXPECT_TRUE(error_of([&] { sync(*plex); }).find("no such table") != std::string::npos);
}

TEST_F(PlexSyncTest, AFailedBatchIsStoredSongBySongAndTheRunReportsWhatWasLost) {
  // A local song already holds the path the fifth item's download would get.
  Song blocker;
  blocker.file_hash = "0123456789abcdef0123456789abcdef";
  // The path is computed as the sync computes it for item "5", so storing that item clashes with
  // this row.
  blocker.path =
      remote_source_file_path(cache(), remote_file_hash(SongOriginKind::Plex, "5"), "flac");
  blocker.title = "Local";
  insert_songs_batch(std::vector<Song>{blocker});
  server_->set_items("1", fake_plex_tracks(30));
  auto plex = source();
  test::LogCapture log;
  // The error comes only after the other 29 songs are stored one by one, so a single bad song does
  // not cost the rest of its batch.
  const std::string error = error_of([&] { sync(*plex); });
  EXPECT_TRUE(error.starts_with("1 new Plex songs could not be stored: ")) << error;
  EXPECT_EQ(stored(), 30u);  // 29 Plex songs and the local one
  EXPECT_FALSE(songs().contains("5"));
  EXPECT_TRUE(log.has("[plex] could not store item 5: "));
}

TEST_F(PlexSyncTest, ANewScanStopsTheSyncWithoutPruning) {
  stored_before(450);
  server_->set_items("1", fake_plex_tracks(420, "n"));
  // The hook runs while the second page is being answered, when the first page's 200 songs are
  // already in hand.
  server_->on_request([](const test::FakeRequest& r) {
    if (r.query("X-Plex-Container-Start") == "200") next_scan_generation();
  });
  auto plex = source();
  sync(*plex);
  // The first page's new songs stay; the rest is neither stored nor removed.
  EXPECT_EQ(stored(), 450u + 200u);
  // The first three starts belong to stored_before; the stopped sync asks for 0 and 200 and never
  // for 400.
  EXPECT_EQ(page_starts(), (std::vector<std::string>{"0", "200", "400", "0", "200"}));
}

TEST_F(PlexSyncTest, ItemsInTwoSectionsAreStoredAndCountedOnce) {
  server_->set_sections(
      {{"1", "A", "artist", fake_plex_tracks(30)}, {"x y", "B", "artist", fake_plex_tracks(40)}});
  auto plex = source({"x y", "1"});
  sync(*plex);
  // Items 1 to 30 are in both sections, so the union is 40, not 70. The id with a space must be
  // escaped in the path, and its two requests are one page for each of the two types.
  EXPECT_EQ(stored(), 40u);
  EXPECT_EQ(meta().second, 40);
  EXPECT_EQ(server_->requests_to("/library/sections/x%20y/all").size(), 2u);
}

TEST_F(PlexSyncTest, StoredItemsGetTheirCoverOnlyWhenTheThumbnailChanged) {
  std::vector<FakePlexItem> items = fake_plex_tracks(3);
  items[0].thumb = "/t/1";
  items[1].thumb = "/t/2";
  server_->set_file("/t/1", jpeg_bytes('1'));
  server_->set_file("/t/2", jpeg_bytes('2'));
  server_->set_file("/t/3", jpeg_bytes('3'));
  server_->set_items("1", items);
  auto plex = source();
  sync(*plex);
  const auto before = songs();
  ASSERT_TRUE(before.at("1").album_art_path && before.at("2").album_art_path);

  items[1].thumb = "/t/3";  // changed
  items[2].thumb.reset();
  items[0].thumb.reset();   // gone
  items[2].thumb = "/t/1";  // new on a stored item
  server_->set_items("1", items);
  // Taken before the second sync, so that the difference counts only its fetches.
  const std::size_t covers = server_->requests_to("/t/").size();
  sync(*plex);
  const auto after = songs();
  EXPECT_EQ(after.at("1").album_art_path, std::nullopt);
  EXPECT_EQ(after.at("1").origin.as<SongOrigin::Plex>()->cover_tag, std::nullopt);
  EXPECT_EQ(read_file(*after.at("2").album_art_path), jpeg_bytes('3'));
  // The same picture ends up at the same path, even for another song.
  EXPECT_EQ(after.at("3").album_art_path, before.at("1").album_art_path);
  // One fetch is for item 2's new tag and one for item 3's; item 1 lost its thumbnail and needs
  // none.
  EXPECT_EQ(server_->requests_to("/t/").size(), covers + 2);

  EXPECT_EQ(after.at("2").origin.as<SongOrigin::Plex>()->cover_tag, "/t/3");
  sync(*plex);  // every stored tag is the server's: nothing is fetched again
  EXPECT_EQ(server_->requests_to("/t/").size(), covers + 2);
}

TEST_F(PlexSyncTest, ReplacesThePlaylistsWithTheServersAudioPlaylists) {
  server_->set_items("1", fake_plex_tracks(5));
  // In the first playlist the empty id, the unknown "9" and the second "3" drop out while the
  // order stays. A blank name becomes "Playlist", the query in the second one's key is replaced,
  // and an entry without an id is left out.
  server_->set_playlists({
      FakePlexPlaylist{"p/1", "  Road trip ", std::nullopt, {"3", "", "1", "9", "3"}},
      FakePlexPlaylist{"p2", "   ", "/playlists/p2/items?X-Plex-Token=stolen", {"2"}},
      FakePlexPlaylist{"p3", "Broken", "/broken", {"1"}},
      FakePlexPlaylist{"", "No id", std::nullopt, {"1"}},
  });
  server_->override_path("/broken", FakeReply{.status = 500});
  auto plex = source();
  test::LogCapture log;
  sync(*plex);
  using Playlist = std::tuple<std::string, std::string, std::vector<std::string>>;
  EXPECT_EQ(playlists(), (std::vector<Playlist>{{"plex:p/1", "Road trip", {"3", "1"}},
                                                {"plex:p2", "Playlist", {"2"}}}));
  EXPECT_EQ(server_->requests_to("/playlists/p%2F1/items").size(), 1u);
  EXPECT_EQ(server_->requests_to("/playlists/p2/items").back().target,
            "/playlists/p2/items?X-Plex-Container-Size=10000");
  EXPECT_TRUE(log.has("[plex] skipping playlist p3: Plex list playlist items: HTTP status 500"));

  // When the list of playlists itself fails, the sync only warns and the two stored playlists
  // stay.
  server_->override_path("/playlists", FakeReply{.status = 503});
  sync(*plex);
  EXPECT_TRUE(log.has("[plex] failed to sync playlists: Plex list playlists: HTTP status 503"));
  EXPECT_EQ(playlists().size(), 2u);
}

}  // namespace
}  // namespace quill::core
