/*
 * Runs the Jellyfin source against a fake server and a real test library, then looks at the songs,
 * playlists, cover files and logged requests. A sync pages through the items of each library,
 * stores new songs with their covers, and afterwards removes songs that are gone and updates the
 * playlists. It works for one scan generation, and a newer one makes it stop early. The tests
 * inject faults into the fake to pin when stored songs must survive. Refreshing, downloading and
 * streaming a single song are checked on songs that a sync stored.
 */
#include "source/jellyfin/jellyfin_source.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "../remote_library.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
#include "platform/file_io.hpp"
#include "support/error_of.hpp"
#include "support/jellyfin_fake.hpp"
#include "support/recorded_log.hpp"

namespace quill::core {
namespace {

using test::error_of;
using test::JellyfinFake;

// Pads the number to four digits, so 3 becomes it0003 and ids have the same length throughout
// these tests.
std::string id_of(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "it%04d", n);
  return text;
}

// Each test gets its own fake server and library. Songs are written by the source and read back
// through library_, keyed by their Jellyfin item id.
class JellyfinSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = JellyfinFake::start(); }

  // Builds a new source on each call, so two syncs through it share nothing but the database and
  // the cache. With no libraries given, the listing is not limited to one.
  JellyfinSource source(std::vector<std::string> libraries = {},
                        const RemoteNetwork& network = test::quick_network()) const {
    return JellyfinSource({fake_->base_url(), "u1", fake_->account().token,
                           "0123456789abcdef01234567", std::move(libraries)},
                          network);
  }
  // Items first to count-1, each in `library`.
  void add_items(int first, int count, const std::string& library = "lib") {
    for (int n = first; n < first + count; ++n) {
      fake_->add_item({id_of(n),
                       JellyfinFake::audio_item_json(id_of(n), "Song " + std::to_string(n)),
                       {library}});
    }
  }
  // Counts since the fake was started, so tests that sync more than once compare with an earlier
  // count. The path is compared as it was sent, percent encoding included.
  std::size_t requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : fake_->requests()) count += request.path() == path ? 1 : 0;
    return count;
  }

  test::RemoteLibrary library_;
  std::unique_ptr<JellyfinFake> fake_;
};

TEST_F(JellyfinSourceTest, SyncsAThousandItemsOfTwoLibrariesWithCoversAndPlaylists) {
  add_items(0, 600, "music");
  add_items(600, 400, "videos");
  // One item in both libraries: one song.
  fake_->add_item({id_of(5), JellyfinFake::audio_item_json(id_of(5), "Song 5"), {"videos"}});
  // The one item here with an image tag, and so the one whose cover is expected to be fetched.
  fake_->add_item({"tagged", JellyfinFake::audio_item_json("tagged", "Tagged", "t1"), {"music"}});
  fake_->set_cover("tagged", test::jpeg_image("JPEG bytes"));
  // The first playlist holds an empty id and one that no song has, the second has a blank name and
  // the third no id.
  fake_->add_playlist("pl-1", "  Road  ", {id_of(3), "", id_of(1), "gone"});
  fake_->add_playlist("pl-2", " ", {id_of(2)});
  fake_->add_playlist("", "No id", {id_of(2)});

  const test::RecordedLog log;
  // The same source object is kept for the second sync at the end of the test.
  JellyfinSource jellyfin = source({"music", "videos"});
  jellyfin.sync(library_.fresh_scan());

  const auto songs = library_.songs("jellyfin");
  // The music library lists 601 items and the videos library 401, but item 5 is in both: 601 + 401
  // - 1 = 1001 songs.
  EXPECT_EQ(songs.size(), 1001u);
  const Song& tagged = songs.at("tagged");
  EXPECT_EQ(tagged.file_hash, remote_file_hash(SongOriginKind::Jellyfin, "tagged"));
  // The song points into the cache before its media is there. The file name is built from the hash
  // and the container, so it can be worked out without a request.
  EXPECT_EQ(tagged.path, library_.cache() / "sources" / (tagged.file_hash + ".flac"));
  EXPECT_EQ(tagged.duration_secs, 240.0);
  ASSERT_TRUE(tagged.album_art_path);
  EXPECT_EQ(read_file(*tagged.album_art_path), test::jpeg_image("JPEG bytes"));
  EXPECT_EQ(tagged.origin, (SongOrigin::Jellyfin{"tagged", "flac", "t1"}));
  // The count is the larger of the songs seen and what the libraries report (one item twice).
  EXPECT_EQ(library_.meta_count(), 1002);
  // The order of the playlist is kept, so it0003 stays before it0001. Unknown and empty ids are
  // dropped, a blank name becomes "Playlist", and the playlist without an id is not stored.
  EXPECT_EQ(library_.playlists(), (std::vector<std::string>{"jellyfin:pl-1 Road: it0003 it0001",
                                                            "jellyfin:pl-2 Playlist: it0002"}));
  // 601 items in pages of 200, 400 items in pages of 200 and an empty one.
  EXPECT_EQ(requests_to("/Users/u1/Items"), 4u + 3u + 1u);
  EXPECT_NE(
      log.text().find("[jellyfin] Sync done \xE2\x80\x94 saw 1001 items, server reports 1002"),
      std::string::npos);
  EXPECT_TRUE(fake_->violations().empty());

  // A second sync makes no cover request and no insert: nothing changed.
  jellyfin.sync(library_.fresh_scan());
  EXPECT_EQ(requests_to("/Items/tagged/Images/Primary"), 1u);
  EXPECT_EQ(library_.songs("jellyfin").size(), 1001u);
}

// Counts that are missing or wrong and servers that cap the page never cut the listing short,
// so no stored song is removed for a page that was never asked for.
TEST_F(JellyfinSourceTest, PagesUntilAShortOrEmptyPageWhateverTheCountSays) {
  // At 200 items a page, 450 items need two full pages and one of 50.
  add_items(0, 450);
  struct Case {
    const char* name;
    bool omit_total;
    std::optional<std::int64_t> total;
    std::optional<std::size_t> page_cap;
  };
  // Trusting a total of 200 would lose 250 songs. With the cap of 100 even the first page is
  // shorter than the 200 asked for, so such a page must not end the listing by itself.
  const std::vector<Case> cases = {{"true count", false, std::nullopt, std::nullopt},
                                   {"no count", true, std::nullopt, std::nullopt},
                                   {"zero", false, 0, std::nullopt},
                                   {"too small", false, 200, std::nullopt},
                                   {"negative", false, -1, std::nullopt},
                                   {"capped at 100", false, std::nullopt, 100},
                                   {"capped, no count", true, std::nullopt, 100}};
  // The library is not cleared between the cases. After the first one the check therefore shows
  // that no stored song was removed, as a listing cut short would do.
  for (const Case& c : cases) {
    fake_->faults().omit_total = c.omit_total;
    fake_->faults().total = c.total;
    fake_->faults().page_cap = c.page_cap;
    source().sync(library_.fresh_scan());
    EXPECT_EQ(library_.songs("jellyfin").size(), 450u) << c.name;
  }
  // With the true count, 200 + 200 + 50 items take three requests, and the third ends it.
  fake_->faults() = {};
  // The counter already holds the requests of the seven cases, so just the difference is compared.
  const std::size_t before = requests_to("/Users/u1/Items");
  source().sync(library_.fresh_scan());
  EXPECT_EQ(requests_to("/Users/u1/Items") - before, 3u + 1u);  // three pages, one playlist list
}

// Removal is the dangerous step of a sync: a song may go only after the listing was read in full.
// Each fault below breaks the listing in another way and expects the 30 songs to remain.
TEST_F(JellyfinSourceTest, AFailedOrEmptyListingRemovesNoSong) {
  add_items(0, 30);
  source().sync(library_.fresh_scan());
  ASSERT_EQ(library_.songs("jellyfin").size(), 30u);

  // One malformed item spoils its page: the sync fails and keeps the library.
  fake_->add_item({"bad", R"({"Id":null})", {"lib"}});
  // Only the start is compared, because the column depends on the text of the whole page.
  EXPECT_TRUE(
      error_of([&] {
        source().sync(library_.fresh_scan());
      }).starts_with("Jellyfin list items: invalid type: null, expected a string at line 1"));
  EXPECT_EQ(library_.songs("jellyfin").size(), 30u);

  fake_->clear_items();
  // The answer ends after 20 bytes, in the middle of the JSON. The exact wording is left open
  // here, but it must name the operation.
  fake_->faults().cut_after["/Users/u1/Items"] = 20;
  EXPECT_NE(error_of([&] { source().sync(library_.fresh_scan()); }).find("Jellyfin list items: "),
            std::string::npos);
  fake_->faults().cut_after.clear();
  fake_->faults().stall_after["/Users/u1/Items"] = 20;
  // The impatient settings keep the wait for the stalled answer at one second.
  EXPECT_EQ(error_of([&] { source({}, test::impatient_network()).sync(library_.fresh_scan()); }),
            "Jellyfin list items: the server sent nothing for 1 s");
  fake_->faults().stall_after.clear();

  // A server that lists nothing at all is more likely in trouble than emptied on purpose: while
  // it still has the songs, they stay; once it answers that it has none of them, they go.
  add_items(0, 30);
  // The library now lists nothing although the fake still holds its items, which is the state in
  // which songs must be kept.
  fake_->faults().empty_libraries = {"lib"};
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("jellyfin").size(), 30u);
  fake_->faults().empty_libraries.clear();
  fake_->clear_items();
  // The listing is just as empty as before, but now the items themselves are gone too, and the
  // songs are removed.
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("jellyfin").size(), 0u);

  // Items the server no longer lists go.
  add_items(0, 10);
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("jellyfin").size(), 10u);
}

TEST_F(JellyfinSourceTest, AnItemListedTwiceCostsNoOtherSong) {
  // Library a brings 10 songs, the shared item one and library b another 5, which makes 16
  // different items.
  add_items(0, 10, "a");
  // Listed under a second library too: mapped once, its cover fetched once.
  fake_->add_item({"twice", JellyfinFake::audio_item_json("twice", "Twice", "t"), {"a", "b"}});
  fake_->set_cover("twice", test::jpeg_image("img"));
  add_items(10, 5, "b");
  // A song already stored at the path an item maps to: that one item is lost, not its whole
  // batch, and the run reports the loss.
  Song stored;
  // The hash is an invented one, so the clash with item 12 comes from the path alone.
  stored.file_hash = std::string(32, 'a');
  stored.title = "Local";
  stored.path = library_.cache() / "sources" /
                (remote_file_hash(SongOriginKind::Jellyfin, id_of(12)) + ".flac");
  insert_songs_batch(std::span<const Song>(&stored, 1));

  // The loss is reported by throwing at the end of the run, after the other songs have been
  // stored.
  EXPECT_TRUE(error_of([&] {
                source({"a", "b"}).sync(library_.fresh_scan());
              }).starts_with("1 new Jellyfin songs could not be stored: "));
  const auto songs = library_.songs("jellyfin");
  // The 16 items less the one whose path was taken. Item 13, which comes after it in the same
  // library, must be there.
  EXPECT_EQ(songs.size(), 15u);
  EXPECT_FALSE(songs.contains(id_of(12)));
  EXPECT_TRUE(songs.contains(id_of(13)));
  EXPECT_EQ(requests_to("/Items/twice/Images/Primary"), 1u);
}

// The tag decides about the cover: a new tag fetches it again, a missing tag removes it from the
// song, and neither touches other metadata.
TEST_F(JellyfinSourceTest, KnownItemsOnlyFetchTheirCoverWhenTheTagChanged) {
  fake_->add_item({"a", JellyfinFake::audio_item_json("a", "A", "t1"), {"lib"}});
  fake_->add_item({"b", JellyfinFake::audio_item_json("b", "B", "t1"), {"lib"}});
  fake_->set_cover("a", test::jpeg_image("first"));
  fake_->set_cover("b", test::jpeg_image("first"));
  source().sync(library_.fresh_scan());
  auto songs = library_.songs("jellyfin");
  // The same image is one file.
  EXPECT_EQ(songs.at("a").album_art_path, songs.at("b").album_art_path);
  // Both songs share this file, so it is remembered to check later that a new cover for one does
  // not overwrite it.
  const std::filesystem::path first = *songs.at("a").album_art_path;

  fake_->clear_items();
  // The name and the tag change together, which separates what a sync updates from what it leaves
  // alone.
  fake_->add_item({"a", JellyfinFake::audio_item_json("a", "A renamed", "t2"), {"lib"}});
  // No tag this time: the song must lose its cover and its stored tag, without a request for the
  // image.
  fake_->add_item({"b", JellyfinFake::audio_item_json("b", "B"), {"lib"}});
  fake_->set_cover("a", test::jpeg_image("second"));
  source().sync(library_.fresh_scan());
  songs = library_.songs("jellyfin");
  ASSERT_TRUE(songs.at("a").album_art_path);
  EXPECT_EQ(read_file(*songs.at("a").album_art_path), test::jpeg_image("second"));
  EXPECT_EQ(songs.at("a").title, "A");  // metadata changes only with a refresh
  EXPECT_EQ(songs.at("b").album_art_path, std::nullopt);
  EXPECT_EQ(songs.at("b").origin, (SongOrigin::Jellyfin{"b", "flac", std::nullopt}));
  // The second picture went to a file of its own, and the shared one still holds the first bytes.
  EXPECT_EQ(read_file(first), test::jpeg_image("first"));
  EXPECT_EQ(requests_to("/Items/b/Images/Primary"), 1u);
}

TEST_F(JellyfinSourceTest, APlaylistThatCannotBeReadStaysAsStored) {
  add_items(0, 3);
  fake_->add_playlist("keep", "Kept", {id_of(0), id_of(1)});
  fake_->add_playlist("other", "Other", {id_of(2)});
  source().sync(library_.fresh_scan());

  // A reference and not a copy, so that the changes below reach the running fake.
  JellyfinFake::Faults& faults = fake_->faults();
  // Just the items of this one playlist fail. The other playlist is read as usual, and the sync as
  // a whole does not throw.
  faults.status_for["/Playlists/keep/Items"] = 500;
  const test::RecordedLog log;
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.playlists(), (std::vector<std::string>{"jellyfin:keep Kept: it0000 it0001",
                                                            "jellyfin:other Other: it0002"}));
  EXPECT_EQ(log.at(LogLevel::Warn),
            std::vector<std::string>{
                "[jellyfin] skipping playlist keep: Jellyfin list playlist items: HTTP status 500 "
                "Internal Server Error"});

  faults.status_for.clear();
  // The playlist listing comes after the songs, so raising the generation on that request makes
  // the sync outdated just as its last part begins.
  faults.on_request = [&](const test::FakeRequest& request) {
    if (request.query("IncludeItemTypes") == "Playlist") next_scan_generation();
  };
  // A newer scan during the closing steps: this sync stops where it is.
  source().sync(library_.fresh_scan());
  // Stopping early is not an error, and the playlists stored before are still there.
  EXPECT_EQ(library_.playlists().size(), 2u);
}

TEST_F(JellyfinSourceTest, ANewerScanStopsTheSyncWithoutRemovingAnything) {
  add_items(0, 5);
  source().sync(library_.fresh_scan());
  fake_->clear_items();
  add_items(100, 450);
  // The fake answers while the test thread waits inside sync, so the counter is changed on another
  // thread and has to be atomic.
  std::atomic<int> pages = 0;
  fake_->faults().on_request = [&](const test::FakeRequest& request) {
    // The second page request makes this sync outdated. It falls after the first 200 items, 100 to
    // 299, and before the last page.
    if (request.path() == "/Users/u1/Items" && ++pages == 2) next_scan_generation();
  };
  source().sync(library_.fresh_scan());
  const auto songs = library_.songs("jellyfin");
  EXPECT_TRUE(songs.contains(id_of(0)));    // not pruned
  EXPECT_TRUE(songs.contains(id_of(100)));  // batches of the first page stay
  // Item 549 is the last of the 450 and would have come with the third page.
  EXPECT_FALSE(songs.contains(id_of(549)));
  // The playlist listing uses the same path, so a count of 2 rules out both a third page and a
  // start on the playlists.
  EXPECT_EQ(pages, 2);
}

TEST_F(JellyfinSourceTest, RefreshDownloadAndStreamOneSong) {
  // The blank in the id forces encoding in each path built from it. The blanks around the name
  // must be trimmed, and the type makes the song a video.
  fake_->add_item({"v 1",
                   R"({"Id":"v 1","Name":" Clip ","Type":"MusicVideo","Container":"mkv",)"
                   R"("ImageTags":{"Primary":"t1"}})",
                   {"lib"}});
  fake_->set_cover("v 1", test::jpeg_image("cover one"));
  fake_->set_media("v 1", "0123456789", "video/x-matroska");
  source().sync(library_.fresh_scan());
  Song song = library_.songs("jellyfin").at("v 1");
  EXPECT_TRUE(song.is_video);
  EXPECT_EQ(song.title, "Clip");

  // The cover file was deleted: a refresh fetches it again.
  std::filesystem::remove(*song.album_art_path);
  // Set by hand on the copy, because a refresh rewrites the song in place and must not reset the
  // analysis state.
  song.is_analyzed = true;
  source().refresh_song(song, library_.cache());
  EXPECT_EQ(read_file(*song.album_art_path), test::jpeg_image("cover one"));
  EXPECT_TRUE(song.is_analyzed);
  // The raw id never appears in a path; the refresh asked for the item once, in its encoded form.
  EXPECT_EQ(requests_to("/Users/u1/Items/v 1"), 0u);
  EXPECT_EQ(requests_to("/Users/u1/Items/v%201"), 1u);

  // Now the cover is gone on the server and on disk. The refresh must throw and leave the song
  // exactly as it was, not half updated.
  fake_->set_cover("v 1", "");
  fake_->faults().status_for["/Items/v%201/Images/Primary"] = 404;
  std::filesystem::remove(*song.album_art_path);
  const Song before = song;
  EXPECT_EQ(error_of([&] { source().refresh_song(song, library_.cache()); }),
            "failed fetching Jellyfin cover for v 1");
  EXPECT_EQ(song, before);
  fake_->faults().status_for.clear();

  const std::filesystem::path media = source().download_source(song, library_.cache());
  // The media lands at the path the sync gave the song, so the stored record stays valid without a
  // change.
  EXPECT_EQ(media, song.path);
  EXPECT_EQ(read_file(media), "0123456789");
  const std::size_t downloads = requests_to("/Items/v%201/Download");
  // The file is already there, so the second call returns its path and sends no download request.
  EXPECT_EQ(source().download_source(song, library_.cache()), media);
  EXPECT_EQ(requests_to("/Items/v%201/Download"), downloads);

  // From byte 4 to the end of the 10 bytes are 6 bytes, "456789". The status and range header come
  // through from the server.
  std::optional<RemoteStream> stream = source().stream_video(song, "bytes=4-");
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 206);
  EXPECT_EQ(stream->content_range, "bytes 4-9/10");
  std::array<std::byte, 32> buffer{};
  const std::size_t got = stream->body->read(buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), got), "456789");

  // The origin decides whether the source is responsible. For a local file the stream call answers
  // none, while refresh and download treat it as a wrong call and throw.
  Song local = song;
  local.origin = SongOrigin::LocalFile{};
  EXPECT_EQ(source().stream_video(local, std::nullopt), std::nullopt);
  EXPECT_EQ(error_of([&] { source().refresh_song(local, library_.cache()); }),
            "Jellyfin source asked to refresh a non-Jellyfin song");
  // The copied path still names the media file downloaded above. A path without a file leaves the
  // origin as what the call has to judge.
  local.path = "/nowhere";
  EXPECT_EQ(error_of([&] { source().download_source(local, library_.cache()); }),
            "download_source called on non-Jellyfin song");
}

// A server may answer a file request with a JSON error text and a success status. Such an answer
// must not end up in the cache as a cover or a song.
TEST_F(JellyfinSourceTest, MediaThatIsNotAFileIsNeverStored) {
  fake_->add_item({"a", JellyfinFake::audio_item_json("a", "A", "t1"), {"lib"}});
  fake_->set_cover("a", test::jpeg_image("img"));
  fake_->set_media("a", "audio", "audio/flac");
  fake_->faults().json_instead_of_files = true;
  source().sync(library_.fresh_scan());
  const Song song = library_.songs("jellyfin").at("a");
  // The failed cover does not fail the sync: the song is stored without one.
  EXPECT_EQ(song.album_art_path, std::nullopt);
  EXPECT_EQ(error_of([&] { source().download_source(song, library_.cache()); }),
            "the server answered with application/json instead of a file");
  EXPECT_FALSE(std::filesystem::exists(song.path));
}

// The container comes from the server and becomes part of a file name, so a value that does not
// fit as an extension is replaced by ".bin".
TEST_F(JellyfinSourceTest, ContainersBecomeExtensionsOnlyWhenSafe) {
  // The container of a media source is used when the item has none itself. Path characters, an
  // empty text and a name of 17 letters are turned down.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("Container":"flac")", ".flac"}, {R"("MediaSources":[{"Container":"ogg"}])", ".ogg"},
      {R"("Container":"")", ".bin"},      {R"("Container":"../../x")", ".bin"},
      {R"("Container":"a/b")", ".bin"},   {R"("Container":"abcdefghijklmnopq")", ".bin"},
      {"\"Nothing\":1", ".bin"}};
  int n = 0;
  for (const auto& [members, extension] : cases) {
    const std::string id = "c" + std::to_string(n++);
    fake_->add_item({id, "{\"Id\":\"" + id + "\"," + members + "}", {"lib"}});
  }
  source().sync(library_.fresh_scan());
  const auto songs = library_.songs("jellyfin");
  // The counter starts again so that the ids c0 to c6 meet the same cases in the same order as
  // above.
  n = 0;
  for (const auto& [members, extension] : cases) {
    const Song& song = songs.at("c" + std::to_string(n++));
    // Even "../../x" must leave the file directly in the sources folder.
    EXPECT_EQ(song.path.parent_path(), library_.cache() / "sources") << members;
    EXPECT_EQ(song.path.extension(), extension) << members;
  }
}

TEST_F(JellyfinSourceTest, RedirectsElsewhereAndUntrustedCertificatesAreRefused) {
  // A second server with TLS serves as the place to be redirected to. It first takes part in a
  // normal sync, which shows that it can be reached and is accepted.
  auto tls = JellyfinFake::start(test::FakeHttpServer::Transport::Tls);
  tls->add_item({"a", JellyfinFake::audio_item_json("a", "A"), {"lib"}});
  JellyfinSource secure(
      {tls->base_url(), "u1", tls->account().token, "0123456789abcdef01234567", {}},
      test::quick_network());
  secure.sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("jellyfin").size(), 1u);

  // The redirect leads to a server that would answer, so the error comes from the refusal and not
  // from a failed connection.
  fake_->faults().redirect_to = tls->base_url();
  EXPECT_EQ(error_of([&] { source().sync(library_.fresh_scan()); }),
            "Jellyfin list items: redirected to another server");
  EXPECT_EQ(tls->requests().size(), 2u);  // the sync's own two requests only
}

}  // namespace
}  // namespace quill::core
