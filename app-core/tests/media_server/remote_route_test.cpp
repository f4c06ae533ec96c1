/*
 * Checks how the media server relays a song from a library source: the head and body it passes on,
 * its refusals, and what it logs when a client leaves early. For a request the server calls the
 * load_source function from options(), which by default builds a StreamingSource. That connects to
 * the local upstream server, reads the head itself and hands the rest over as a SocketBody. use()
 * picks the loader and mode for the requests that follow; a mutex guards these settings because
 * the loader may run on a server thread.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "core_error/core_error.hpp"
#include "library_db/records/song_records.hpp"
#include "media_server/media_fixture.hpp"
#include "platform/unique_fd.hpp"
#include "support/http_test_server.hpp"

namespace quill::test {
namespace {

using core::CoreError;
using core::RemoteBody;
using core::RemoteStream;
using core::Song;

// The rest of an upstream answer, read from its socket as it arrives.
class SocketBody final : public RemoteBody {
 public:
  // pending holds the body bytes that arrived in the same reads as the head.
  SocketBody(core::UniqueFd fd, std::string pending) : fd_(std::move(fd)), pending_(pending) {}
  std::size_t read(std::span<std::byte> buffer) override {
    // Pending bytes come before anything still in the socket, or the body would be out of order.
    // With 3000 pending and a buffer of 1024, the calls return 1024, 1024 and 952, and the next
    // one reads the socket.
    if (!pending_.empty()) {
      const std::size_t n = std::min(buffer.size(), pending_.size());
      std::memcpy(buffer.data(), pending_.data(), n);
      pending_.erase(0, n);
      return n;
    }
    // A closed upstream makes recv return 0, which is handed on as a read of no bytes.
    const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) throw CoreError::message("upstream read failed");
    return static_cast<std::size_t>(got);
  }

 private:
  core::UniqueFd fd_;
  std::string pending_;
};

// A media-server library source that streams a song from an HTTP server on 127.0.0.1, as the
// Jellyfin and Plex sources do: the client's Range goes upstream, the answer comes back whole.
class StreamingSource final : public core::SourceProvider {
 public:
  // Stream connects to the upstream, NoStream answers that the song has no stream, and Fail throws
  // before a socket is opened.
  enum class Mode { Stream, NoStream, Fail };
  StreamingSource(std::uint16_t port, Mode mode, bool drop_length)
      : port_(port), mode_(mode), drop_length_(drop_length) {}

  core::SourceKind kind() const override { return core::SourceKind::Jellyfin; }
  std::string label() const override { return "fake"; }
  void sync(const core::SyncContext&) override {}
  void refresh_song(Song&, const std::filesystem::path&) override {}
  std::filesystem::path download_source(const Song&, const std::filesystem::path&) override {
    throw CoreError::message("not used");
  }
  std::optional<RemoteStream> stream_video(const Song& song,
                                           const std::optional<std::string>& range) override {
    if (mode_ == Mode::NoStream) return std::nullopt;
    if (mode_ == Mode::Fail) throw CoreError::message("connection refused");
    core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw CoreError::message("connect failed");
    }
    std::string request = "GET /media/" + song.file_hash + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The range is passed on unchanged. Without one the header is left out, so the upstream sees a
    // plain request for the whole song.
    if (range) request += "Range: " + *range + "\r\n";
    request += "\r\n";
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    std::size_t end;
    // The head can arrive in pieces. Searching all of received each time also finds a blank line
    // that was split between two reads.
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (got <= 0) throw CoreError::message("no upstream head");
      received.append(buffer, static_cast<std::size_t>(got));
    }
    // The + 4 keeps the blank line, without which parse_reply throws. The body of this reply is
    // therefore empty, and the real one starts at end + 4 in received.
    const MediaReply head = parse_reply(received.substr(0, end + 4));
    RemoteStream stream;
    stream.status = static_cast<std::uint16_t>(head.status);
    stream.content_type = head.header("Content-Type");
    stream.content_range = head.header("Content-Range");
    stream.accept_ranges = head.header("Accept-Ranges");
    // Leaving the length unset imitates an upstream that does not state one.
    if (!drop_length_) stream.content_length = head.header("Content-Length");
    // The body takes over the socket, which has to stay open after this function returns, along
    // with the bytes already read past the head.
    stream.body = std::make_unique<SocketBody>(std::move(fd), received.substr(end + 4));
    return stream;
  }

 private:
  std::uint16_t port_;
  Mode mode_;
  bool drop_length_;
};

class RemoteRoute : public MediaServerTest {
 protected:
  // Source builds a StreamingSource, NoSource returns null, Broken throws, and Settings asks the
  // core for the source named in the saved settings.
  enum class Loader { Source, NoSource, Broken, Settings };

  void SetUp() override {
    // The upstream is up before the base class starts the media server, whose loader reads
    // upstream_.
    upstream_ = HttpTestServer::start(std::chrono::seconds(120));
    MediaServerTest::SetUp();
    Song song;
    song.path = library() / "remote.mp4";
    song.file_hash = hash_;
    song.is_video = true;
    // This has to follow the base SetUp, which installs the database connection. Just the record
    // is made; no remote.mp4 is written.
    core::insert_songs_batch(std::vector<Song>{song});
  }
  core::MediaServerOptions options() override {
    core::MediaServerOptions options;
    // The function runs after options() has returned and uses the fixture through this. That holds
    // because TearDown destroys the server before the fixture's members go.
    options.load_source = [this]() -> std::unique_ptr<core::SourceProvider> {
      std::lock_guard lock(mutex_);
      switch (loader_) {
        case Loader::NoSource:
          return nullptr;
        case Loader::Broken:
          throw CoreError::message("invalid jellyfin source");
        case Loader::Settings:
          return core::load_active_source_provider();
        case Loader::Source:
          break;
      }
      const auto port = static_cast<std::uint16_t>(std::stoi(upstream_->url("").substr(17)));
      return std::make_unique<StreamingSource>(port, mode_, drop_length_);
    };
    return options;
  }
  void use(Loader loader, StreamingSource::Mode mode = StreamingSource::Mode::Stream,
           bool drop_length = false) {
    std::lock_guard lock(mutex_);
    loader_ = loader;
    mode_ = mode;
    drop_length_ = drop_length;
  }
  std::string remote_target(std::string_view hash) const {
    return "/s/" + token() + "/remote/" + std::string(hash);
  }

  const std::string hash_ = "0123456789abcdef0123456789abcdef";
  std::unique_ptr<HttpTestServer> upstream_;
  // Guards loader_, mode_ and drop_length_, which the test thread writes and the loader reads.
  std::mutex mutex_;
  Loader loader_ = Loader::Source;
  StreamingSource::Mode mode_ = StreamingSource::Mode::Stream;
  bool drop_length_ = false;
};

TEST_F(RemoteRoute, RelaysAPartialAnswerWithItsHeaders) {
  upstream_->set("/media/" + hash_, {.status = 206,
                                     .body = "2345",
                                     .headers = {{"Content-Type", "video/mp4"},
                                                 {"Content-Range", "bytes 2-5/10"},
                                                 {"Accept-Ranges", "bytes"},
                                                 {"X-Upstream-Secret", "kept upstream"}}});
  const MediaReply reply = get(remote_target(hash_), {"Range: bytes=2-5"});
  // Comparing the whole head checks the order of the headers too, and that X-Upstream-Secret was
  // not passed on.
  EXPECT_EQ(reply.head,
            "HTTP/1.1 206 Partial Content\r\n"
            "Content-Type: video/mp4\r\n"
            "Content-Range: bytes 2-5/10\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 4\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Expose-Headers: Content-Range, Accept-Ranges, Content-Length\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close");
  EXPECT_EQ(reply.body, "2345");
  const auto requests = upstream_->requests();
  ASSERT_EQ(requests.size(), 1u);
  bool saw_range = false;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "Range") saw_range = value == "bytes=2-5";
  }
  EXPECT_TRUE(saw_range);
}

TEST_F(RemoteRoute, FillsInAcceptRangesAndLeavesOutAMissingLength) {
  std::string body(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide a power-of-two block. A lost block
  // of 4096 bytes would shift it by 4096 - 16 * 251 = 80 places and show up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  upstream_->set("/media/" + hash_, {.status = 200, .body = body});
  use(Loader::Source, StreamingSource::Mode::Stream, /*drop_length=*/true);
  // An upper-case hash is looked up in lower case.
  std::string upper = hash_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const MediaReply reply = get(remote_target(upper));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.reason, "OK");
  EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(reply.header("Content-Length"), std::nullopt);
  EXPECT_EQ(reply.header("Content-Type"), std::nullopt);
  // parse_reply does not undo chunked coding, so equal bytes also show that the body came
  // unframed. EXPECT_TRUE with the size keeps a failure from printing 3 MiB.
  EXPECT_TRUE(reply.body == body) << reply.body.size();
}

TEST_F(RemoteRoute, RefusalTable) {
  // Created before the first row, so the check at the end covers the log of the whole table.
  const ServerLogCapture log;
  struct Row {
    Loader loader;
    StreamingSource::Mode mode;
    std::string method;
    std::string hash;
    int status;
    std::string body;
  };
  using Mode = StreamingSource::Mode;
  // The wrong methods come with a valid hash, so the method alone causes the 405. "?t=1" shows
  // that a query is not cut off the hash, and "abcdef" passes the format check but matches no
  // song. The Settings row uses the folder library from the saved settings, which has no stream to
  // offer.
  const std::vector<Row> rows = {
      {Loader::Source, Mode::Stream, "HEAD", hash_, 405, "method not allowed"},
      {Loader::Source, Mode::Stream, "POST", hash_, 405, "method not allowed"},
      {Loader::Source, Mode::Stream, "GET", "", 400, "invalid file hash"},
      {Loader::Source, Mode::Stream, "GET", hash_ + "?t=1", 400, "invalid file hash"},
      {Loader::Source, Mode::Stream, "GET", std::string(65, 'a'), 400, "invalid file hash"},
      {Loader::Source, Mode::Stream, "GET", "abcdef", 404, "song not found"},
      {Loader::NoSource, Mode::Stream, "GET", hash_, 404, "no library source configured"},
      {Loader::Broken, Mode::Stream, "GET", hash_, 500, "server error: active source"},
      {Loader::Source, Mode::NoStream, "GET", hash_, 404, "source does not stream this song"},
      {Loader::Settings, Mode::Stream, "GET", hash_, 404, "source does not stream this song"},
      {Loader::Source, Mode::Fail, "GET", hash_, 502, "upstream request failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.hash);
    use(row.loader, row.mode);
    const MediaReply reply = fetch(port(), row.method, remote_target(row.hash));
    EXPECT_EQ(reply.status, row.status);
    // An answer to HEAD carries no body, so the text in those rows cannot be compared.
    if (row.method != "HEAD") {
      EXPECT_EQ(reply.body, row.body);
    }
    EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, OPTIONS");
  }
  // The Broken and Fail rows log one line each, with the cause that the client's answer leaves
  // out. The exact list also shows that the other refusals log nothing.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[media_server] active source resolution failed: invalid jellyfin "
                             "source",
                             "[media_server] remote stream failed: connection refused"}));
}

TEST_F(RemoteRoute, ClientLeavingMidBodyStopsTheRelayWithOneWarning) {
  // The client takes at most 1024 bytes of these 32 MiB, which leaves the server with most of the
  // body to write when the socket closes.
  upstream_->set("/media/" + hash_, {.status = 200, .body = std::string(32 * 1024 * 1024, 'v')});
  const ServerLogCapture log;
  {
    // The inner block closes the socket at its end, with the answer still unread.
    MediaConnection connection(port());
    connection.send("GET " + remote_target(hash_) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    char buffer[1024];
    ASSERT_GT(::recv(connection.fd(), buffer, sizeof buffer, 0), 0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The warning comes from the server's side, so the log is read once no connection is active. The
  // deadline keeps a stuck relay from hanging the test; the checks below then run on what was
  // logged.
  while (server().active_connections() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[media_server] proxy write failed: ")) << lines[0];
}

}  // namespace
}  // namespace quill::test
