/*
 * Runs the Navidrome source against a fake Subsonic server and a scratch library, covering
 * sign-in, health checks, library sync, cover refresh and download. A typical test fills the fake
 * with albums, syncs with a fresh scan, then changes the server or switches on a fault and syncs
 * again. What counts afterwards is the stored songs and playlists, the number of requests the fake
 * saw and the exact error texts. A recurring rule is that a failed or interrupted listing must not
 * remove stored songs.
 */
#include "source/navidrome/navidrome_source.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../remote_library.hpp"
#include "json/writer.hpp"
#include "library_db/store/connection.hpp"
#include "platform/file_io.hpp"
#include "source/navidrome/navidrome_sign_in.hpp"
#include "support/error_of.hpp"
#include "support/recorded_log.hpp"
#include "support/subsonic_fake.hpp"

namespace quill::core {
namespace {

using test::error_of;
using test::SubsonicFake;

// Pads the number to four digits, so 7 becomes s0007 and ids sort in numeric order up to 9999.
std::string song_id(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "s%04d", n);
  return text;
}

// GoogleTest builds a new fixture for each test, so stored songs, request counts and faults do not
// carry over from one test to the next. Several syncs inside one test do share them, which is why
// some tests compare counts before and after.
class NavidromeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = SubsonicFake::start(); }

  // The added slash makes each sync through this account also check that a base URL ending in a
  // slash works.
  NavidromeSourceConfig account() const {
    return {fake_->base_url() + "/", fake_->account().username, fake_->account().password};
  }
  NavidromeSource source(const RemoteNetwork& network = test::quick_network()) const {
    return NavidromeSource(account(), network);
  }

  // `albums` albums of `per_album` songs, numbered on from `first`.
  void add_albums(int albums, int per_album, int first = 0) {
    for (int a = 0; a < albums; ++a) {
      // An album is named after the number of its first song: add_albums(3, 2) gives al0, al2 and
      // al4, holding s0000 to s0005. Calls with overlapping ranges would therefore repeat ids.
      SubsonicFake::Album album{"al" + std::to_string(first + a * per_album), {}, std::nullopt};
      for (int s = 0; s < per_album; ++s) {
        const int n = first + a * per_album + s;
        album.songs.push_back(SubsonicFake::song_json(song_id(n), "Song " + std::to_string(n)));
      }
      fake_->add_album(std::move(album));
    }
  }
  // Counts from the start of the fake, over all syncs so far, and compares the whole path, so
  // getAlbum is not mixed up with getAlbumList2.
  std::size_t requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : fake_->requests()) count += request.path() == path ? 1 : 0;
    return count;
  }

  test::RemoteLibrary library_;
  std::unique_ptr<SubsonicFake> fake_;
};

TEST_F(NavidromeTest, SignInAndHealthUseOneSignedPing) {
  // The three trailing slashes must be gone from the URL in the result, since that is compared
  // with the plain base URL.
  const NavidromeLoginResult result =
      navidrome_login(fake_->base_url() + "///", fake_->account().username,
                      fake_->account().password, test::quick_network());
  EXPECT_EQ(result, (NavidromeLoginResult{fake_->base_url(), "navidrome 0.53.3 (fake)", "1.16.1",
                                          fake_->account().username}));
  EXPECT_EQ(json::to_text(navidrome_login_result_to_value(result)),
            "{\"server_name\":\"navidrome 0.53.3 (fake)\",\"server_url\":\"" + fake_->base_url() +
                "\",\"server_version\":\"1.16.1\",\"username\":\"ann b&c\"}");
  EXPECT_EQ(error_of([&] {
              navidrome_login(fake_->base_url(), fake_->account().username, "nope",
                              test::quick_network());
            }),
            "Navidrome login: [40] Wrong username or password");

  // Built before the password changes on the server, so the second health check still signs with
  // the old one.
  const NavidromeSourceConfig stored = account();
  EXPECT_EQ(navidrome_health_check(stored, test::quick_network()),
            (NavidromeHealth{true, "navidrome 0.53.3 (fake)", "1.16.1", std::nullopt}));
  // A password changed on the server: not reachable, with the server's reason.
  fake_->set_password("changed");
  const NavidromeHealth refused{false, std::nullopt, std::nullopt,
                                "Navidrome ping: [40] Wrong username or password"};
  EXPECT_EQ(navidrome_health_check(stored, test::quick_network()), refused);
  EXPECT_EQ(json::to_text(navidrome_health_to_value(refused)),
            R"({"error":"Navidrome ping: [40] Wrong username or password","reachable":false,)"
            R"("server_name":null,"version":null})");

  const NavidromeHealth none{false, std::nullopt, std::nullopt, "no navidrome source configured"};
  // The request count shows that a ping without a Navidrome source, or with a Jellyfin one
  // configured, is answered locally and sends nothing.
  const std::size_t before = fake_->requests().size();
  EXPECT_EQ(navidrome_ping(test::quick_network()), none);
  library_.configure(LibrarySource::Jellyfin{.base_url = fake_->base_url()});
  EXPECT_EQ(navidrome_ping(test::quick_network()), none);
  EXPECT_EQ(fake_->requests().size(), before);
  // Once the library holds the new password, the same call reaches the server, so the settings are
  // read at each ping.
  library_.configure(
      LibrarySource::Navidrome{fake_->base_url(), fake_->account().username, "changed"});
  EXPECT_TRUE(navidrome_ping(test::quick_network()).reachable);
  EXPECT_TRUE(fake_->violations().empty());
}

TEST(NavidromeServerName, FromTypeAndServerVersion) {
  struct Case {
    PingPayload ping;
    std::optional<std::string> name;
  };
  // The type is trimmed, including the wide space U+3000, but the version is not: " 0.53 " after
  // the joining space gives two spaces in the middle and one at the end. An empty version adds no
  // space, and a blank or missing type gives no name even when a version is known.
  const std::vector<Case> cases = {
      {{"navidrome", "1.16.1", "0.53.3", true}, "navidrome 0.53.3"},
      {{" \tnavidrome\u3000", {}, " 0.53 ", {}}, "navidrome  0.53 "},
      {{"navidrome", {}, "", {}}, "navidrome"},
      {{"navidrome", {}, std::nullopt, {}}, "navidrome"},
      {{" ", {}, "0.53.3", {}}, std::nullopt},
      {{std::nullopt, {}, "0.53.3", {}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(navidrome_server_name(c.ping), c.name);
}

TEST_F(NavidromeTest, SyncsAThousandSongsWithCoversAndPlaylists) {
  add_albums(100, 10);
  // With s0000 to s0999 from above, c1 and c2 bring the total to 1002; the repeated s0000 adds
  // nothing.
  fake_->add_album({"covered",
                    {SubsonicFake::song_json("c1", "Covered", "art-1"),
                     SubsonicFake::song_json("c2", "Same image", "art-2"),
                     // Listed again: one song.
                     SubsonicFake::song_json(song_id(0), "Song 0")},
                    std::nullopt});
  fake_->set_cover("art-1", test::jpeg_image("picture"));
  // Two art ids with identical bytes: both songs must end up with the same cover file.
  fake_->set_cover("art-2", test::jpeg_image("picture"));
  // The name is stored trimmed, and the id the library does not know is left out while the order
  // of the others stays. An empty name below becomes Playlist.
  fake_->add_playlist("p1", " Mix ", {song_id(7), "c1", "unknown"});
  fake_->add_playlist("p2", "", {song_id(1)});
  const test::RecordedLog log;
  source().sync(library_.fresh_scan());

  const auto songs = library_.songs("navidrome");
  EXPECT_EQ(songs.size(), 1002u);
  const Song& covered = songs.at("c1");
  EXPECT_EQ(covered.title, "Covered");
  EXPECT_EQ(covered.artist, "Band");
  EXPECT_EQ(covered.duration_secs, 215.0);
  EXPECT_EQ(covered.path, library_.cache() / "sources" / (covered.file_hash + ".mp3"));
  EXPECT_EQ(covered.origin, (SongOrigin::Navidrome{"c1", "mp3", "art-1"}));
  // Asserted rather than expected, because the path is dereferenced two lines further down.
  ASSERT_TRUE(covered.album_art_path);
  EXPECT_EQ(covered.album_art_path, songs.at("c2").album_art_path);
  EXPECT_EQ(read_file(*covered.album_art_path), test::jpeg_image("picture"));
  EXPECT_EQ(library_.meta_count(), 1002);
  EXPECT_EQ(library_.playlists(), (std::vector<std::string>{"navidrome:p1 Mix: s0007 c1",
                                                            "navidrome:p2 Playlist: s0001"}));
  // The escaped bytes are the UTF-8 form of the long dash in the log line.
  EXPECT_NE(log.text().find("[navidrome] Sync done \xE2\x80\x94 saw 1002 songs"),
            std::string::npos);
  EXPECT_EQ(requests_to("/rest/getAlbumList2"), 2u);  // 101 albums, then an empty page
  EXPECT_TRUE(fake_->violations().empty());

  // Every request carried its own salt.
  const std::vector<std::string> salts = fake_->salts();
  // A set drops repeats, so equal sizes mean that no salt was used twice.
  EXPECT_EQ(std::set<std::string>(salts.begin(), salts.end()).size(), salts.size());
}

// A server that caps the page size below 500 answers "short" pages that are not the end.
TEST_F(NavidromeTest, PagesUntilAnEmptyOrShorterPageWhateverTheServerCaps) {
  add_albums(1200, 1);
  // A first page of 100 may be a cap or the end, so its size alone cannot stop the paging. With a
  // cap of 100 the 1200 albums fill exactly 12 pages and only an empty page marks the end; with 7
  // they make 171 full pages and a shorter one of 3.
  for (const std::size_t cap : {500u, 100u, 7u}) {
    fake_->faults().page_cap = cap;
    source().sync(library_.fresh_scan());
    EXPECT_EQ(library_.songs("navidrome").size(), 1200u) << cap;
  }
  const std::size_t before = requests_to("/rest/getAlbumList2");
  fake_->faults().page_cap = 500;
  source().sync(library_.fresh_scan());
  // The page of 200 is shorter than the ones before it, which ends the listing without a further
  // request for an empty page.
  EXPECT_EQ(requests_to("/rest/getAlbumList2") - before, 3u);  // 500, 500, 200
}

TEST_F(NavidromeTest, AFailedAlbumOrAnEmptyListingRemovesNoSong) {
  add_albums(3, 2);
  source().sync(library_.fresh_scan());
  ASSERT_EQ(library_.songs("navidrome").size(), 6u);

  // Album al2 holds s0002 and s0003. Its failure is logged and the sync goes on, but both songs
  // must stay although this scan did not see them.
  fake_->faults().failing_albums = {"al2"};
  const test::RecordedLog log;
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("navidrome").size(), 6u);
  EXPECT_EQ(log.at(LogLevel::Warn).front(),
            "[navidrome] skipping album al2: Navidrome list album songs: [70] Album not found");
  fake_->faults().failing_albums.clear();

  fake_->faults().http_errors = {"getAlbumList2"};
  // Unlike a single failing album, a failing album list ends the whole sync with an error.
  EXPECT_EQ(error_of([&] { source().sync(library_.fresh_scan()); }),
            "Navidrome list albums: HTTP status 500 Internal Server Error");
  fake_->faults().http_errors.clear();
  fake_->faults().stall_after["/rest/getAlbumList2"] = 30;
  // The impatient network keeps this short: the error comes after 1 s of silence in the middle of
  // the answer.
  EXPECT_EQ(error_of([&] { source(test::impatient_network()).sync(library_.fresh_scan()); }),
            "Navidrome list albums: the server sent nothing for 1 s");
  fake_->faults().stall_after.clear();
  EXPECT_EQ(library_.songs("navidrome").size(), 6u);

  // An album list that comes back empty while the server still has the songs removes none.
  fake_->faults().empty_page_at = 0;
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("navidrome").size(), 6u);
  fake_->faults().empty_page_at.reset();

  // The counterpart to the cases above: when the listing succeeds and four of the six songs are
  // really gone from the server, they are removed.
  fake_->clear_albums();
  add_albums(1, 2);
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("navidrome").size(), 2u);
}

TEST_F(NavidromeTest, AMalformedSongSkipsItsAlbumAndAFailedPlaylistStaysAsStored) {
  add_albums(2, 2);
  fake_->add_playlist("p", "P", {song_id(0), song_id(3)});
  source().sync(library_.fresh_scan());
  fake_->clear_albums();
  add_albums(2, 2);
  // Song y is well formed, but the malformed entry beside it drops the whole album, so y must not
  // be stored. The two good albums still sync.
  fake_->add_album(
      {"bad", {R"({"id":"x","duration":1.5})", SubsonicFake::song_json("y", "Y")}, std::nullopt});
  // The playlist was stored by the first sync. When reading it fails now, the stored entries s0000
  // and s0003 have to remain instead of being emptied or deleted.
  fake_->faults().failing_playlists = {"p"};
  source().sync(library_.fresh_scan());
  const auto songs = library_.songs("navidrome");
  EXPECT_EQ(songs.size(), 4u);
  EXPECT_FALSE(songs.contains("y"));
  EXPECT_EQ(library_.playlists(), std::vector<std::string>{"navidrome:p P: s0000 s0003"});
}

TEST_F(NavidromeTest, KnownSongsFetchTheirCoverOnlyWhenItChanged) {
  fake_->add_album(
      {"a",
       {SubsonicFake::song_json("k", "Kept", "c1"), SubsonicFake::song_json("r", "Removed", "c1")},
       std::nullopt});
  fake_->set_cover("c1", test::jpeg_image("one"));
  fake_->set_cover("c2", test::jpeg_image("two"));
  source().sync(library_.fresh_scan());
  // One request for each song, although both name the same art id.
  EXPECT_EQ(requests_to("/rest/getCoverArt"), 2u);
  // Nothing changed on the server, so the second sync must not ask for a cover again.
  source().sync(library_.fresh_scan());
  EXPECT_EQ(requests_to("/rest/getCoverArt"), 2u);

  // Song k moves to another art id and r loses its art. Only k needs a fetch, which takes the
  // total from 2 to 3, and the stored cover path of r is cleared.
  fake_->clear_albums();
  fake_->add_album(
      {"a",
       {SubsonicFake::song_json("k", "Kept", "c2"), SubsonicFake::song_json("r", "Removed")},
       std::nullopt});
  source().sync(library_.fresh_scan());
  const auto songs = library_.songs("navidrome");
  EXPECT_EQ(read_file(*songs.at("k").album_art_path), test::jpeg_image("two"));
  EXPECT_EQ(songs.at("r").album_art_path, std::nullopt);
  EXPECT_EQ(requests_to("/rest/getCoverArt"), 3u);
}

TEST_F(NavidromeTest, ANewerScanStopsTheSyncWithoutRemovingAnything) {
  add_albums(2, 2);
  source().sync(library_.fresh_scan());
  fake_->clear_albums();
  // The new songs start at s0100, so none of the four stored ones is listed any more and a
  // completed sync would remove them.
  add_albums(3, 2, 100);
  std::atomic<int> albums = 0;
  // Starting a new scan generation at the second album request makes the running scan outdated
  // halfway through its albums.
  fake_->faults().on_request = [&](const test::FakeRequest& request) {
    if (request.path() == "/rest/getAlbum" && ++albums == 2) next_scan_generation();
  };
  source().sync(library_.fresh_scan());
  EXPECT_EQ(library_.songs("navidrome").size(), 4u);  // nothing pruned, no batch written
  // The one request belongs to the first sync; the stopped one never got as far as the playlists.
  EXPECT_EQ(requests_to("/rest/getPlaylists"), 1u);
}

TEST_F(NavidromeTest, RefreshAndDownloadOneSong) {
  // Awkward metadata in one song: a blank title, the placeholder artist used for both artist and
  // album, no duration, and a suffix that would climb out of the cache folder if it were used as
  // an extension. The checks below expect plain fallbacks and the extension .bin.
  fake_->add_album({"a",
                    {R"({"id":"s 1","title":"  ","artist":" [Unknown Artist] ",)"
                     R"("album":"[Unknown Artist]","suffix":"../x","coverArt":"c"})"},
                    std::nullopt});
  fake_->set_cover("c", test::jpeg_image("img"));
  fake_->set_media("s 1", "audio bytes", "audio/mpeg");
  source().sync(library_.fresh_scan());
  Song song = library_.songs("navidrome").at("s 1");
  EXPECT_EQ(song.title, "Unknown");
  EXPECT_EQ(song.artist, "Unknown Artist");
  EXPECT_EQ(song.album, "Unknown Album");
  EXPECT_EQ(song.duration_secs, 0.0);
  EXPECT_EQ(song.path.extension(), ".bin");
  EXPECT_EQ(song.path.parent_path(), library_.cache() / "sources");

  // With the cover file deleted, a refresh has to fetch it again although the art id is the same.
  std::filesystem::remove(*song.album_art_path);
  source().refresh_song(song, library_.cache());
  EXPECT_EQ(read_file(*song.album_art_path), test::jpeg_image("img"));

  fake_->set_cover("c", "");
  fake_->faults().error_envelope_for_files = true;
  std::filesystem::remove(*song.album_art_path);
  // A failed refresh must leave the caller's song exactly as it was, so the copy is compared as a
  // whole.
  const Song before = song;
  EXPECT_EQ(error_of([&] { source().refresh_song(song, library_.cache()); }),
            "failed fetching Navidrome cover for s 1");
  EXPECT_EQ(song, before);
  EXPECT_EQ(error_of([&] { source().download_source(song, library_.cache()); }),
            "the server answered with application/json instead of a file");
  fake_->faults().error_envelope_for_files = false;

  EXPECT_EQ(source().download_source(song, library_.cache()), song.path);
  EXPECT_EQ(read_file(song.path), "audio bytes");
  // Even with a byte range, this source offers no video stream for the song.
  EXPECT_EQ(source().stream_video(song, "bytes=0-"), std::nullopt);

  Song local = song;
  local.origin = SongOrigin::LocalFile{};
  EXPECT_EQ(error_of([&] { source().refresh_song(local, library_.cache()); }),
            "Navidrome source asked to refresh a non-Navidrome song");
  // The copy still carried the path of the file downloaded above; pointing it at nothing keeps
  // that file out of this check.
  local.path = "/nowhere";
  EXPECT_EQ(error_of([&] { source().download_source(local, library_.cache()); }),
            "download_source called on non-Navidrome song");
  Song gone = song;
  gone.path = "/nowhere";
  // The fake has no song with this id, and an answer without a song object must come out as an
  // error. The column counts into the fake's answer, so changing that body moves the number.
  gone.origin = SongOrigin::Navidrome{"missing", std::nullopt, std::nullopt};
  EXPECT_EQ(error_of([&] { source().refresh_song(gone, library_.cache()); }),
            "Navidrome get song: missing field `song` at line 1 column 177");
}

}  // namespace
}  // namespace quill::core
