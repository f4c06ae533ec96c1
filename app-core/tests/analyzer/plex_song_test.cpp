// A Plex library end to end: the configured source is synced by the library scan from a fake
// Plex server, a track is downloaded and analysed by the fake analyzer, and a music video is
// streamed through the media server's remote route.

#include <gtest/gtest.h>

#include "analyzer/analysis_queue.hpp"
#include "analyzer/analyzer_fixture.hpp"
#include "blake3/blake3.hpp"
#include "config/config_file.hpp"
#include "library_db/records/song_records.hpp"
#include "media/file_hash.hpp"
#include "media_http/http_agent.hpp"
#include "media_server/media_server.hpp"
#include "scanner/library_scanner.hpp"
#include "song/song_origin.hpp"
#include "support/plex_fake.hpp"

namespace quill::core {
namespace {

using test::FakePlexItem;

class PlexSongTest : public test::AnalyzerTest {};

// Follows one library through scan, download, analysis and streaming. The steps build on each
// other: the scan creates the songs, the analysis moves the track to a new hash, and the video
// stays remote and is only relayed.
TEST_F(PlexSongTest, ASyncedTrackIsDownloadedAndAnalysedAndAVideoIsStreamed) {
  auto plex = test::FakePlexServer::start();
  const std::string audio = "ID3 fake track audio";
  std::string video(4000, '\0');
  // The pattern repeats only after 251 bytes, as 251 is prime, so a range that starts a few bytes
  // off gives different content. Byte 10, for example, is 130.
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i * 13 % 251);
  plex->set_sections({{"1",
                       "Music",
                       "artist",
                       {FakePlexItem{.rating_key = "101",
                                     .title = "Track",
                                     .artist = "Band",
                                     .part_key = "/library/parts/101/file.mp3",
                                     .container = "mp3"},
                        FakePlexItem{.rating_key = "202",
                                     .type = "clip",
                                     .title = "Video",
                                     .part_key = "/library/parts/202/file.mp4",
                                     .container = "mp4"}}}});
  plex->set_file("/library/parts/101/file.mp3", audio);
  plex->set_file("/library/parts/202/file.mp4", video);
  // Starts from the loaded settings and replaces just the library source, which keeps the other
  // settings as they are.
  AppConfig settings = load_app_config();
  settings.library_source = LibrarySource::Plex{.base_url = plex->base_url(),
                                                .server_name = "Fake Plex",
                                                .machine_id = "fake-machine",
                                                .username = "ann",
                                                .access_token = "server-token",
                                                .client_id = "client-1",
                                                .section_ids = {"1"}};
  save_app_config(settings);

  trigger_scan({});
  // The scan runs in the background, so the songs can be looked up only after this wait.
  wait_for_scans();
  // Before a download there is no content to hash, so a remote song's key is derived from its
  // origin and the item's rating key.
  const std::string track_hash = remote_file_hash(SongOriginKind::Plex, "101");
  const std::string video_hash = remote_file_hash(SongOriginKind::Plex, "202");
  ASSERT_TRUE(get_song_by_hash(track_hash));
  ASSERT_TRUE(get_song_by_hash(video_hash));

  // The scenario has to be set before the track is queued, because the analyzer may be started
  // right after that.
  scenario(R"([{"requests": [{"replies": ["files", "done"]}]}])");
  test::LogCapture log;
  ASSERT_EQ(enqueue_hashes({track_hash}, false), 1u);
  wait_idle();
  // The downloaded file's content is the song's key from now on.
  const std::vector<test::FakeRequest> downloads = plex->requests_to("/library/parts/101/");
  // Exactly one request means the analysis did not fetch the track a second time.
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].query("download"), "1");
  // The same derivation as for the stored key: 32 hex digits from the BLAKE3 hash of the
  // downloaded bytes. The file in the library takes this name too, with the extension of its
  // container.
  const std::string content_hash = hex_prefix_32(blake3_hash(std::string_view(audio)));
  const std::optional<Song> analysed = get_song_by_hash(content_hash);
  ASSERT_TRUE(analysed) << log.text();
  EXPECT_TRUE(analysed->is_analyzed) << log.text();
  EXPECT_EQ(analysed->title, "Track");
  EXPECT_EQ(analysed->path.filename(), content_hash + ".mp3");
  EXPECT_TRUE(log.has("[plex] Downloading source for 101"));

  // The video is relayed from the Plex server, its range passed on.
  const auto server = MediaServer::start("media-token");
  const HttpAgent agent;
  HttpAgentResponse streamed =
      agent.send(HttpAgentRequest{.url = "http://127.0.0.1:" + std::to_string(server->port()) +
                                         "/s/media-token/remote/" + video_hash,
                                  .headers = {{"Range", "bytes=10-109"}}});
  // A range includes both ends, so 10-109 is 100 bytes, which matches substr(10, 100) below; 4000
  // is the full size of the video.
  EXPECT_EQ(streamed.status(), 206);
  EXPECT_EQ(streamed.text_header("content-range"), "bytes 10-109/4000");
  EXPECT_EQ(streamed.text_header("content-type"), "video/mp4");
  EXPECT_EQ(streamed.read_all(std::nullopt), video.substr(10, 100));
  // The last request for the video is the one made by this stream; earlier ones would not matter.
  EXPECT_EQ(plex->requests_to("/library/parts/202/").back().header("Range"), "bytes=10-109");
}

}  // namespace
}  // namespace quill::core
