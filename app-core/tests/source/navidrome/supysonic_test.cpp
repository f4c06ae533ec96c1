// Debian's supysonic, a real Subsonic-API server, as a second peer beside the fake: its envelopes
// and entities go through the readers, and the signed client meets what it answers to a salted
// token. Skipped where supysonic or its WSGI server (python3-waitress) is not installed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../remote_library.hpp"
#include "media_http/http_agent.hpp"
#include "platform/child_process.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "source/navidrome/navidrome_sign_in.hpp"
#include "source/navidrome/subsonic_client.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "ann";
// Holds a two-byte UTF-8 character and a space, so both must survive encoding on the way to the
// server. plain() carries the same password already percent-encoded, so the two have to change
// together.
constexpr const char* kPassword = "s\xC3\xA9same 1";

// Binds to port 0 on the loopback address, which makes the kernel choose a free port, then asks
// the socket which one it got. The result is in host byte order; 0 means that binding or reading
// it back failed.
int free_port() {
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// The two file checks come first, so Python is started only when both programs exist. Importing
// the module in a child process tests the interpreter's own module path, and a failed import shows
// up as a failed exit status.
bool available() {
  return fs::exists("/usr/bin/supysonic-server") && fs::exists("/usr/bin/supysonic-cli") &&
         run_process(
             {.program = "/usr/bin/python3", .args = {"-c", "import waitress"}, .timeout = 30s})
             .succeeded();
}

// Gives each test its own temporary directory, database, music folder and server process. The
// steps in SetUp build on one another: configuration, audio files, user and folder, scan, then the
// server.
class Supysonic : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once and the test body does not run, but TearDown still does, with no
    // server started.
    if (!available()) GTEST_SKIP() << "supysonic or python3-waitress is not installed";
    const std::string config =
        "[base]\ndatabase_uri = sqlite:///" + (dir_ / "db.sqlite").string() +
        "\n[webapp]\ncache_dir = " + (dir_ / "cache").string() +
        "\nmount_webui = no\n[daemon]\nsocket = " + (dir_ / "daemon.sock").string() + "\n";
    // The same settings are written under two names because the programs find them differently:
    // the command line tool runs with this directory as its working directory, and the server gets
    // it as HOME.
    write_file_atomically(dir_ / "supysonic.conf", config);
    write_file_atomically(dir_ / ".supysonic", config);
    fs::create_directories(dir_ / "music");
    // Makes two tones of 500 and 600 Hz, each 2 seconds long. They share artist and album and
    // differ in title, so the scan yields one album with two songs, which the tests count on.
    for (int n = 1; n <= 2; ++n) {
      ASSERT_TRUE(
          run_process({.program = "/usr/bin/ffmpeg",
                       .args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=" + std::to_string(400 + 100 * n) + ":duration=2",
                                "-metadata", "title=Tone " + std::to_string(n), "-metadata",
                                "artist=Sine Band", "-metadata", "album=Waves",
                                (dir_ / "music" / ("tone" + std::to_string(n) + ".mp3")).string()},
                       .timeout = 60s})
              .succeeded());
    }
    // The folder must be registered before it can be scanned by name, and the scan finishes before
    // the server starts, so the first answers already contain the songs.
    cli({"user", "add", kUser, "-p", kPassword});
    cli({"folder", "add", "music", (dir_ / "music").string()});
    cli({"folder", "scan", "music"});

    const int port = free_port();
    ASSERT_NE(port, 0);
    base_url_ = "http://127.0.0.1:" + std::to_string(port);
    server_ = ChildProcess::spawn(
        {.program = "/usr/bin/supysonic-server",
         .args = {"-S", "waitress", "-h", "127.0.0.1", "-p", std::to_string(port)},
         .env = {{"HOME", dir_.path().string()}}});
    // Ready once it answers a ping signed the way it accepts.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        // Leaves SetUp as soon as the answer contains ok in quotes. A CoreError during startup
        // only means another try after 100 ms.
        if (plain("ping", "").find("\"ok\"") != std::string::npos) return;
      } catch (const CoreError&) {
      }
      // Ends the wait early if the process has exited, instead of polling a dead server until the
      // 60 seconds are over.
      ASSERT_FALSE(server_->has_ended()) << "supysonic-server ended";
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "supysonic-server did not answer within 60 s";
  }
  void TearDown() override {
    // The pointer is empty when SetUp skipped or failed before the spawn. Waiting after SIGTERM
    // makes sure the process is gone before the fixture's directory is destroyed.
    if (server_) {
      server_->signal(SIGTERM);
      server_->wait();
    }
  }

  // The working directory is what leads the tool to this fixture's configuration. The tool's
  // stderr is put into the failure message.
  void cli(std::vector<std::string> args) {
    const ProcessResult result = run_process({.program = "/usr/bin/supysonic-cli",
                                              .args = std::move(args),
                                              .timeout = 60s,
                                              .working_dir = dir_.path()});
    ASSERT_TRUE(result.succeeded()) << result.stderr_data;
  }

  // A JSON answer asked with the clear password (the form supysonic takes), for the readers.
  std::string plain(const std::string& method, const std::string& query) {
    const HttpAgent agent;
    std::string url =
        base_url_ + "/rest/" + method + "?u=" + kUser + "&p=s%C3%A9same%201&v=1.16.1&c=test&f=json";
    // The query is appended as it stands, so callers must pass it already percent-encoded and
    // without a leading "&".
    if (!query.empty()) url += "&" + query;
    return agent.send(HttpAgentRequest{.url = url}).read_all(kJsonBodyLimit);
  }

  // Declared before server_, so it is destroyed after it: members go in reverse order, and the
  // directory outlives the process object that uses it.
  test::TempDir dir_;
  std::string base_url_;
  std::unique_ptr<ChildProcess> server_;
};

// Follows ids from one answer into the next request, as a client would: album list to album, album
// to song, playlist list to playlist. The ASSERT on each size protects the indexing after it.
TEST_F(Supysonic, ItsEnvelopesAndEntitiesRead) {
  const auto ping = read_ping_answer(plain("ping", ""));
  EXPECT_EQ(ping.status, "ok");
  EXPECT_EQ(ping.payload.version, "1.10.2");
  EXPECT_EQ(navidrome_server_name(ping.payload), std::nullopt);  // it sends no "type"

  const auto albums =
      read_album_list_answer(plain("getAlbumList2", "type=alphabeticalByName&size=500&offset=0"));
  ASSERT_EQ(albums.payload.album.size(), 1u);
  EXPECT_EQ(albums.payload.album[0].song_count, 2u);
  const auto album = read_album_answer(plain("getAlbum", "id=" + albums.payload.album[0].id));
  ASSERT_EQ(album.payload.song.size(), 2u);
  const SubsonicSong& song = album.payload.song[0];
  EXPECT_EQ(song.title, "Tone 1");
  EXPECT_EQ(song.artist, "Sine Band");
  EXPECT_EQ(song.album, "Waves");
  EXPECT_EQ(song.suffix, "mp3");
  EXPECT_EQ(song.duration, 2u);
  EXPECT_EQ(read_song_answer(plain("getSong", "id=" + song.id)).payload.id, song.id);

  // Uses the second song on purpose, so the id check on the playlist entry cannot pass by picking
  // up the album's first song.
  plain("createPlaylist", "name=Mix&songId=" + album.payload.song[1].id);
  const auto playlists = read_playlists_answer(plain("getPlaylists", ""));
  ASSERT_EQ(playlists.payload.playlist.size(), 1u);
  EXPECT_EQ(playlists.payload.playlist[0].name, "Mix");
  const auto playlist =
      read_playlist_answer(plain("getPlaylist", "id=" + playlists.payload.playlist[0].id));
  ASSERT_EQ(playlist.payload.entry.size(), 1u);
  EXPECT_EQ(playlist.payload.entry[0].id, album.payload.song[1].id);

  // Its error envelope: a status, an error block and no payload.
  const auto refused = read_ping_answer(plain("getSong", "id=nothing"));
  // The refused call was getSong, but the ping reader can take the answer because it needs no
  // payload key to be present.
  EXPECT_EQ(refused.status, "failed");
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.error->message.empty());
}

TEST_F(Supysonic, ASaltedTokenIsRefusedWithItsOwnErrorText) {
  // supysonic keeps only salted hashes of passwords, so it cannot check a token: it answers as
  // if the password were missing, and the sign-in reports that.
  EXPECT_EQ(
      test::error_of([&] { navidrome_login(base_url_, kUser, kPassword, test::quick_network()); }),
      "Navidrome login: [10] A required parameter is missing.");
  // The health check returns the failure in its error field, where the login throws it. The prefix
  // names the step that failed, and the code in brackets comes from the server's error block.
  EXPECT_EQ(navidrome_health_check({base_url_, kUser, kPassword}, test::quick_network()).error,
            "Navidrome ping: [10] A required parameter is missing.");
}

}  // namespace
}  // namespace quill::core
