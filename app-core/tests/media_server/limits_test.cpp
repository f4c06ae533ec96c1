#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "media_server/media_fixture.hpp"
#include "support/descriptors.hpp"

namespace quill::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void make_sparse(const fs::path& path, std::uint64_t size) {
  write_bytes(path, "");
  fs::resize_file(path, size);
}

template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

using LargeFiles = MediaServerTest;

TEST_F(LargeFiles, TwoGibibyteFileIsStreamedWithFlatMemory) {
  constexpr std::uint64_t kSize = 2ull << 30;
  make_sparse(cache() / "long.mp4", kSize);

  MediaConnection connection(port());
  connection.send("GET " + local_target((cache() / "long.mp4").string()) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::uint64_t before = resident_bytes();
  std::uint64_t peak = before;
  std::string head;
  std::uint64_t body = 0;
  std::vector<char> buffer(1 << 16);
  std::uint64_t next_sample = 0;
  for (;;) {
    const ssize_t got = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    ASSERT_GE(got, 0);
    if (got == 0) break;
    std::size_t used = 0;
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(buffer.data(), static_cast<std::size_t>(got));
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      used = static_cast<std::size_t>(got) - (head.size() - end - 4);
      head.resize(end + 4);
    }
    body += static_cast<std::uint64_t>(got) - used;
    if (body >= next_sample) {
      peak = std::max(peak, resident_bytes());
      next_sample += 64ull << 20;
    }
  }
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("Content-Length: 2147483648\r\n"), std::string::npos) << head;
  EXPECT_EQ(body, kSize);
  // The body never passes through the server's memory: growth stays far below the file.
  EXPECT_LT(peak - before, 32ull << 20) << "before " << before << ", peak " << peak;

  const MediaReply tail =
      get(local_target((cache() / "long.mp4").string()), {"Range: bytes=2147483645-"});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, std::string(3, '\0'));
  EXPECT_EQ(tail.header("Content-Range"), "bytes 2147483645-2147483647/2147483648");
}

class StalledClients : public MediaServerTest {
 protected:
  core::MediaServerOptions options() override {
    core::MediaServerOptions options;
    options.limits.max_connections = 1;
    options.limits.head_timeout = 300ms;
    options.limits.write_timeout = 300ms;
    return options;
  }
  // The only connection thread is free again: a new client is answered.
  void expect_served_again() {
    ASSERT_TRUE(eventually([&] { return server().active_connections() == 0; }));
    EXPECT_EQ(get("/s/" + token() + "/").status, 404);
  }
};

TEST_F(StalledClients, SilentClientIsDropped) {
  MediaConnection silent(port());
  const auto answer = silent.read_to_end();
  ASSERT_TRUE(answer) << "the server kept a silent connection";
  EXPECT_EQ(*answer, "");
  expect_served_again();
}

TEST_F(StalledClients, ClientStoppingInsideItsRequestIsDropped) {
  MediaConnection slow(port());
  slow.send("GET /s/" + token() + "/local/ HTTP/1.1\r\nHost: 1");
  const auto answer = slow.read_to_end();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  expect_served_again();
}

// A byte now and then does not buy more time: the whole head must come within the time-out.
TEST_F(StalledClients, ClientTricklingItsHeadIsDropped) {
  MediaConnection slow(port());
  const std::string request = "GET /s/" + token() + "/local/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool closed = false;
  for (std::size_t i = 0; i < request.size() && !closed; ++i) {
    slow.send(request.substr(i, 1));
    pollfd entry{slow.fd(), POLLIN, 0};
    closed = ::poll(&entry, 1, 100) > 0;
  }
  EXPECT_TRUE(closed) << "the server took a head trickled in over " << request.size() / 10 << " s";
  EXPECT_EQ(slow.read_to_end(), "");
  expect_served_again();
}

TEST_F(StalledClients, WaitingClientIsServedOnceTheSlotFrees) {
  MediaConnection silent(port());
  ASSERT_TRUE(eventually([&] { return server().active_connections() == 1; }));
  // Accepted only when the silent client's thread is gone.
  EXPECT_EQ(get("/s/" + token() + "/").status, 404);
}

TEST_F(StalledClients, ClientThatStopsReadingIsDropped) {
  make_sparse(cache() / "big.mp4", 256ull << 20);
  MediaConnection reader(port());
  const int small = 4096;
  ::setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  reader.send("GET " + local_target((cache() / "big.mp4").string()) +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  char buffer[256];
  ASSERT_GT(::recv(reader.fd(), buffer, sizeof buffer, 0), 0);
  // It reads nothing more; the server's write times out and the thread is released.
  expect_served_again();
}

// Idle connections must not hold playback up: any local process can open them, and without a
// token. Time-outs far longer than the test, so only giving way can let a client in.
class IdleClients : public MediaServerTest {
 protected:
  core::MediaServerOptions options() override {
    core::MediaServerOptions options;
    options.limits.max_connections = 2;
    options.limits.head_timeout = 120s;
    options.limits.write_timeout = 120s;
    return options;
  }
  std::string request_line() const { return "GET /s/" + token() + "/ HTTP/1.1\r\nHost: 1\r\n"; }
};

TEST_F(IdleClients, ANewClientTakesThePlaceOfTheLongestIdle) {
  // Each waits for a request before the next comes, so which waited longest is known.
  MediaConnection oldest(port());
  ASSERT_TRUE(eventually([&] { return server().idle_connections() == 1; }));
  MediaConnection younger(port());
  ASSERT_TRUE(eventually([&] { return server().idle_connections() == 2; }));

  EXPECT_EQ(get("/s/" + token() + "/").status, 404);
  EXPECT_EQ(oldest.read_to_end(), "");
  // The younger one kept its place and is served.
  younger.send(request_line() + "Connection: close\r\n\r\n");
  const auto answer = younger.read_to_end();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 404")) << *answer;
}

// Sockets that send a byte of a request and go silent wait like idle ones: they give way too.
TEST_F(IdleClients, ClientsStoppedInsideTheirHeadGiveWay) {
  MediaConnection oldest(port());
  ASSERT_TRUE(eventually([&] { return server().idle_connections() == 1; }));
  MediaConnection younger(port());
  ASSERT_TRUE(eventually([&] { return server().idle_connections() == 2; }));
  oldest.send("G");
  younger.send("G");
  std::this_thread::sleep_for(200ms);  // both bytes read by the server

  EXPECT_EQ(get("/s/" + token() + "/").status, 404);
  EXPECT_EQ(oldest.read_to_end(), "");
  younger.send(request_line().substr(1) + "Connection: close\r\n\r\n");
  const auto answer = younger.read_to_end();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 404")) << *answer;
}

// Whether the bytes waiting to be read on `fd` have stopped growing for 200 ms: the socket
// buffers are full and the server's write waits for this client.
bool buffers_full(int fd) {
  int last = -1;
  for (int steady_ms = 0; steady_ms < 200; steady_ms += 10) {
    int waiting = 0;
    ::ioctl(fd, FIONREAD, &waiting);
    if (waiting == 0 || (last >= 0 && waiting != last)) return false;
    last = waiting;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Bytes until the server closes, counted; none when it stops sending for 20 s.
std::optional<std::uint64_t> count_to_end(MediaConnection& connection) {
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    pollfd entry{connection.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 20'000) <= 0) return std::nullopt;
    const ssize_t got = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    if (got <= 0) return total;
    total += static_cast<std::uint64_t>(got);
  }
}

// A client that stops reading an answer waits like an idle one: the connection that has waited
// longest, here for its client to take a byte, gives way to a newcomer.
TEST_F(IdleClients, AClientThatStopsReadingGivesWayLikeAnIdleOne) {
  constexpr std::uint64_t kSize = 256ull << 20;  // more than the socket buffers hold
  make_sparse(cache() / "big.mp4", kSize);
  std::vector<std::unique_ptr<MediaConnection>> readers;
  for (int i = 0; i < 2; ++i) {
    auto reader = std::make_unique<MediaConnection>(port());
    reader->send("GET " + local_target((cache() / "big.mp4").string()) +
                 " HTTP/1.1\r\nHost: 1\r\nConnection: close\r\n\r\n");
    char first[1];
    ASSERT_EQ(::recv(reader->fd(), first, 1, 0), 1);  // its request has come
    // The older must wait for its client before the younger does.
    ASSERT_TRUE(eventually([&] { return buffers_full(reader->fd()); })) << "reader " << i;
    readers.push_back(std::move(reader));
  }
  MediaConnection newcomer(port());
  newcomer.send(request_line() + "Connection: close\r\n\r\n");
  const auto answer = newcomer.read_to_end(5'000);
  ASSERT_TRUE(answer) << "a newcomer waited on two clients that do not read";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 404")) << *answer;

  const auto cut = count_to_end(*readers[0]);
  ASSERT_TRUE(cut);
  EXPECT_LT(*cut, kSize);
  const auto whole = count_to_end(*readers[1]);
  ASSERT_TRUE(whole);
  EXPECT_GT(*whole, kSize);  // the head (less its first byte) and the whole body
}

// The server's usual number of connections, each taken by a client that asks for a large file
// and never reads. The write limit is far longer than the test, so only giving way can let a
// player in.
class NonReadingClients : public MediaServerTest {
 protected:
  core::MediaServerOptions options() override {
    core::MediaServerOptions options;
    options.limits.write_timeout = 120s;
    return options;
  }
};

// A player's requests are still answered, each at once: the connection that has waited
// longest for its client gives way.
TEST_F(NonReadingClients, DoNotStarveThePlayer) {
  const std::size_t kReaders = core::HttpServerLimits{}.max_connections;
  make_sparse(cache() / "large.mp4", 512ull << 20);
  make_sparse(cache() / "song.mp3", 4096);
  std::vector<std::unique_ptr<MediaConnection>> readers;
  for (std::size_t i = 0; i < kReaders; ++i) {
    auto reader = std::make_unique<MediaConnection>(port());
    const int small = 4096;
    ::setsockopt(reader->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    reader->send("GET " + local_target((cache() / "large.mp4").string()) +
                 " HTTP/1.1\r\nHost: 1\r\n\r\n");
    readers.push_back(std::move(reader));
  }
  ASSERT_TRUE(eventually([&] { return server().active_connections() == kReaders; }));

  std::vector<double> waits_ms;
  for (int i = 0; i < 40; ++i) {
    const auto start = std::chrono::steady_clock::now();
    MediaConnection player(port());
    player.send("GET " + local_target((cache() / "song.mp3").string()) +
                " HTTP/1.1\r\nHost: 1\r\nConnection: close\r\n\r\n");
    const auto answer = player.read_to_end(5'000);
    if (!answer || !answer->starts_with("HTTP/1.1 200")) break;
    waits_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  EXPECT_EQ(waits_ms.size(), 40u) << "answers to the player";
  if (!waits_ms.empty()) {
    std::sort(waits_ms.begin(), waits_ms.end());
    std::cout << "player answered " << waits_ms.size() << " of 40, p50 "
              << waits_ms[waits_ms.size() / 2] << " ms\n";
  }
}

// A child started while the server runs (WebKit's helper processes, ffmpeg) must inherit
// neither its listening socket nor a client's connection.
TEST(MediaServerDescriptors, NoneIsInheritedByChildren) {
  const std::set<int> before = inheritable_descriptors();
  const auto server = core::MediaServer::start("token");
  MediaConnection held(server->port());
  EXPECT_EQ(fetch(server->port(), "GET", "/s/token/").status, 404);
  ASSERT_TRUE(eventually([&] { return server->active_connections() == 1; }));
  EXPECT_EQ(inheritable_descriptors(), before);
}

}  // namespace
}  // namespace quill::test
