#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/descriptors.hpp"
#include "support/test_server.hpp"

namespace quill::test {
namespace {

// A TCP connection to the server from a loopback address of our choosing (all of 127/8 is
// this machine), sending nothing.
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Whether the server closed the connection (within 20 s; a kept one is asked a question).
  bool closed_by_server() { return closed_within(20'000); }
  bool closed_within(int wait_ms) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, wait_ms) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, 0) <= 0;
  }
  // Sends a request for the phone page and reads the status code.
  unsigned page_status() {
    const std::string request =
        "GET /q HTTP/1.1\r\nHost: x\r\nx-quillborant-token: " + kToken + "\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return 0;
    char head[13] = {};
    std::size_t got = 0;
    while (got < 12) {
      const ssize_t n = ::recv(fd_, head + got, 12 - got, 0);
      if (n <= 0) return 0;
      got += static_cast<std::size_t>(n);
    }
    return static_cast<unsigned>(std::stoul(std::string(head + 9, 3)));
  }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int fd_ = -1;
};

using Held = std::vector<std::unique_ptr<RawConnection>>;

// Opens `count` connections from `from`, one after another, so that which waited longest is
// known; each is taken by the server before the next comes.
void open_idle(TestServer& server, Held& held, int count, const char* from) {
  for (int i = 0; i < count; ++i) {
    const std::size_t before = server.server().open_connections();
    held.push_back(std::make_unique<RawConnection>(server.port(), from));
    for (int wait = 0; wait < 2000 && server.server().open_connections() == before; ++wait) {
      ::usleep(1'000);
    }
    ::usleep(2'000);
  }
}

// One address cannot take every place of the server (anyone on the network can connect
// without a token), and sockets it holds idle cannot keep its own phone out: the newcomer
// takes the place of that address's connection that waited longest for a request.
TEST(ConnectionLimits, OneAddressHoldsOnlyItsShareAndItsIdlestGivesWay) {
  server::ServerLimits limits;
  limits.max_connections_per_address = 3;
  TestServer server(limits);
  Held held;
  open_idle(server, held, 3, "127.0.0.1");
  held[1]->send("G");  // part of a head is no request in progress

  RawConnection phone(server.port(), "127.0.0.1");
  EXPECT_EQ(phone.page_status(), 200u);
  EXPECT_TRUE(held[0]->closed_by_server());
  RawConnection second(server.port(), "127.0.0.1");
  EXPECT_EQ(second.page_status(), 200u);
  EXPECT_TRUE(held[1]->closed_by_server());
  EXPECT_LE(server.server().open_connections(), 3u);

  RawConnection other(server.port(), "127.0.0.2");
  EXPECT_EQ(other.page_status(), 200u);
}

// A full server closes the connection, of any address, that waited longest for a request.
TEST(ConnectionLimits, AFullServerClosesTheLongestIdleForANewcomer) {
  server::ServerLimits limits;
  limits.max_connections = 4;
  limits.max_connections_per_address = 2;
  TestServer server(limits);
  Held held;
  open_idle(server, held, 2, "127.0.0.2");
  open_idle(server, held, 2, "127.0.0.3");
  for (auto& connection : held) connection->send("G");

  RawConnection phone(server.port(), "127.0.0.1");
  EXPECT_EQ(phone.page_status(), 200u);
  EXPECT_TRUE(held[0]->closed_by_server());
  EXPECT_EQ(server.server().open_connections(), 4u);
}

// Connections being served keep their places: a full server of websockets turns a newcomer
// away rather than cut a session.
TEST(ConnectionLimits, ServedConnectionsKeepTheirPlaces) {
  server::ServerLimits limits;
  limits.max_connections = 2;
  TestServer server(limits);
  WsClient first(server.port(), {{"x-quillborant-token", kToken}});
  WsClient second(server.port(), {{"x-quillborant-token", kToken}});
  RawConnection newcomer(server.port(), "127.0.0.1");
  EXPECT_TRUE(newcomer.closed_by_server());
  EXPECT_EQ(server.server().open_connections(), 2u);
}

// A head that trickles in a byte now and then is cut at the head time-out, the idle wait
// before its first byte counted in.
TEST(ConnectionLimits, AHeadMustComeWholeInTime) {
  server::ServerLimits limits;
  limits.head_timeout = std::chrono::seconds(1);
  TestServer server(limits);
  RawConnection silent(server.port(), "127.0.0.1");
  EXPECT_TRUE(silent.closed_by_server());

  RawConnection slow(server.port(), "127.0.0.1");
  const std::string head = "GET /q HTTP/1.1\r\nHost: x\r\nx-quillborant-token: " + kToken + "\r\n";
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    slow.send(head.substr(i, 1));
    closed = slow.closed_within(200);
  }
  EXPECT_TRUE(closed) << "a head trickled in over " << head.size() / 5 << " s was taken";
}

// A child started while the server runs (WebKit's helper processes) must inherit neither its
// listening socket nor a client's connection.
TEST(ConnectionLimits, NoDescriptorIsInheritedByChildren) {
  const std::set<int> before = inheritable_descriptors();
  TestServer server;
  // Its own sockets are close-on-exec, so what changes is the server's.
  RawConnection held(server.port(), "127.0.0.1");
  EXPECT_EQ(held.page_status(), 200u);
  EXPECT_EQ(inheritable_descriptors(), before);
}

}  // namespace
}  // namespace quill::test
