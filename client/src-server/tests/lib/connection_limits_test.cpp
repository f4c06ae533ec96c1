#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "static_files/embedded_files.hpp"
#include "support/deflate_raw.hpp"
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
    // No answer within the time counts as none, so a server that holds a request cannot hold
    // the test.
    const timeval wait{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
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
    return status_of("GET /q HTTP/1.1\r\nHost: x\r\nx-quillborant-token: " + kToken + "\r\n\r\n");
  }
  // Sends a websocket upgrade with the token in the link, as the phone page does, and reads
  // the status code (101 when the session began).
  unsigned upgrade_status() {
    return status_of("GET /ws?t=" + kToken +
                     " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
  }
  // Whether the server ends the connection within the time, whatever it sent before.
  bool ends_within(int wait_ms) {
    char buffer[4096];
    for (;;) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, wait_ms) <= 0) return false;
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }
  unsigned status_of(const std::string& request) {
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
  void read_one() {
    char byte;
    ::recv(fd_, &byte, 1, 0);
  }
  // Waits until the bytes waiting to be read stop growing: the socket buffers are full and the
  // server's write is held by this client. False when they still grow after 20 s.
  bool wait_until_buffers_full() {
    int last = -1;
    int steady_ms = 0;
    for (int waited = 0; waited < 20'000; waited += 10) {
      int waiting = 0;
      ::ioctl(fd_, FIONREAD, &waiting);
      steady_ms = waiting > 0 && waiting == last ? steady_ms + 10 : 0;
      if (steady_ms >= 200) return true;
      last = waiting;
      ::usleep(10'000);
    }
    return false;
  }
  // Reads on until the server ends the connection and gives the bytes read, or none when it
  // sends nothing for 5 s.
  std::optional<std::size_t> read_to_end() {
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (;;) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 5'000) <= 0) return std::nullopt;
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got <= 0) return total;
      total += static_cast<std::size_t>(got);
    }
  }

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

// Anyone holding the token (a phone once paired, anyone who saw the QR code) may open websocket
// sessions, and a client answering pings keeps them for ever. A flood of them from a few
// addresses still leaves room for the phone page, from a new address and from a flooding one:
// each address holds a few sessions, the server half its places, and an older session gives way.
TEST(ConnectionLimits, WebsocketSessionsLeaveRoomForThePhonePage) {
  TestServer server;
  const auto address = [](int n) { return "127.0.0." + std::to_string(n); };
  const auto page_served = [&](const std::string& from) {
    int served = 0;
    for (int i = 0; i < 40; ++i) {
      RawConnection phone(server.port(), from.c_str());
      served += phone.page_status() == 200 ? 1 : 0;
    }
    return served;
  };
  const auto open_session = [&](Held& sessions, const std::string& from) {
    sessions.push_back(std::make_unique<RawConnection>(server.port(), from.c_str()));
    return sessions.back()->upgrade_status() == 101;
  };

  // More sessions than an address may hold connections, from the phone's own address.
  Held phone_sessions;
  int accepted = 0;
  for (int i = 0; i < 70; ++i) accepted += open_session(phone_sessions, address(2)) ? 1 : 0;
  EXPECT_EQ(page_served(address(2)), 40);

  // Then from nine more addresses, more sessions than the server has places.
  Held flood;
  for (int i = 0; i < 530; ++i) accepted += open_session(flood, address(3 + i % 9)) ? 1 : 0;
  EXPECT_EQ(accepted, 600);  // each newcomer is let in; an older session gives way
  EXPECT_EQ(page_served(address(50)), 40);
  EXPECT_EQ(page_served(address(2)), 40);
  // Ten addresses of eight sessions, once the page requests' connections have ended.
  for (int wait = 0; wait < 5000 && server.server().open_connections() > 80; ++wait)
    ::usleep(1'000);
  EXPECT_LE(server.server().open_connections(), 80u);

  // The phone's newest session is kept; its oldest gave way.
  EXPECT_FALSE(phone_sessions.back()->ends_within(200));
  EXPECT_TRUE(phone_sessions.front()->ends_within(5'000));
}

// At the server's bound for sessions, the address holding the most gives up its oldest: one who
// opens many ends their own, not a phone's single session. Among addresses holding as many, the
// oldest session gives way, never the newcomer.
TEST(ConnectionLimits, AtTheSessionBoundTheAddressHoldingMostGivesWay) {
  struct Row {
    std::size_t bound;
    std::vector<const char*> from;
    std::size_t ended;
  };
  const std::vector<Row> rows = {
      {4, {"127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.3", "127.0.0.4"}, 1},
      {2, {"127.0.0.4", "127.0.0.3", "127.0.0.2"}, 0},
  };
  for (const Row& row : rows) {
    server::ServerLimits limits;
    limits.max_ws_sessions = row.bound;
    TestServer server(limits);
    Held sessions;
    for (const char* from : row.from) {
      sessions.push_back(std::make_unique<RawConnection>(server.port(), from));
      ASSERT_EQ(sessions.back()->upgrade_status(), 101u) << from;
    }
    EXPECT_TRUE(sessions[row.ended]->ends_within(5'000)) << row.bound;
    for (std::size_t kept = 0; kept < sessions.size(); ++kept) {
      if (kept != row.ended) {
        EXPECT_FALSE(sessions[kept]->ends_within(100)) << kept;
      }
    }
  }
}

// A front end with one large file, for clients that ask for it and never read.
struct LargeFrontEnd {
  static constexpr std::size_t kSize = 32 << 20;  // more than the socket buffers hold
  std::vector<std::vector<unsigned char>> packed;
  std::vector<server::EmbeddedFileData> entries;
  std::unique_ptr<server::EmbeddedFiles> files;

  LargeFrontEnd() {
    const std::string page = "<html>phone</html>";
    const std::string large(kSize, 'x');
    packed.push_back(test::deflate_raw(page, 1));
    packed.push_back(test::deflate_raw(large, 1));
    entries.push_back({"index.html", packed[0], page.size()});
    entries.push_back({"large.bin", packed[1], large.size()});
    files = std::make_unique<server::EmbeddedFiles>(entries);
  }
};

// Asks for the large file and reads only its first byte.
std::unique_ptr<RawConnection> non_reader(TestServer& server, const char* from) {
  auto reader = std::make_unique<RawConnection>(server.port(), from);
  reader->send("GET /large.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-quillborant-token: " +
               kToken + "\r\n\r\n");
  reader->read_one();
  return reader;
}

// A client that stops reading an answer waits like an idle one: when its address has no place
// left, the connection that has waited longest, here for its client to take a byte, gives way.
TEST(ConnectionLimits, ClientsThatStopReadingGiveWayLikeIdleOnes) {
  const LargeFrontEnd front_end;
  server::ServerLimits limits;
  limits.max_connections_per_address = 2;
  limits.read_timeout = std::chrono::seconds(120);  // far longer than the test
  TestServer server(limits, front_end.files.get());
  Held readers;
  readers.push_back(non_reader(server, "127.0.0.2"));
  ASSERT_TRUE(readers[0]->wait_until_buffers_full()) << "the first answer never filled the buffers";
  readers.push_back(non_reader(server, "127.0.0.2"));
  ASSERT_TRUE(readers[1]->wait_until_buffers_full())
      << "the second answer never filled the buffers";

  RawConnection phone(server.port(), "127.0.0.2");
  EXPECT_EQ(phone.page_status(), 200u);
  const auto cut = readers[0]->read_to_end();
  ASSERT_TRUE(cut);
  EXPECT_LT(*cut, LargeFrontEnd::kSize);
  const auto whole = readers[1]->read_to_end();
  ASSERT_TRUE(whole);
  EXPECT_GT(*whole, LargeFrontEnd::kSize);  // the head (less its first byte) and the whole body
}

// An answer's write that gets no byte to the client within the write limit ends the connection;
// the write limit counts from the last byte taken, not from the answer's start.
TEST(ConnectionLimits, AWriteWithoutProgressEndsItsConnection) {
  const LargeFrontEnd front_end;
  server::ServerLimits limits;
  limits.write_timeout = std::chrono::milliseconds(300);
  TestServer server(limits, front_end.files.get());
  const auto reader = non_reader(server, "127.0.0.2");
  // The answer is made and written while the client reads nothing; only once the server has
  // ended the connection does the client read what reached it.
  bool ended = false;
  for (int waited = 0; waited < 20'000 && !ended; waited += 10) {
    ended = server.server().open_connections() == 0;
    if (!ended) ::usleep(10'000);
  }
  ASSERT_TRUE(ended) << "the server kept a connection whose client took no byte for 20 s";
  const auto cut = reader->read_to_end();
  ASSERT_TRUE(cut);
  EXPECT_LT(*cut, LargeFrontEnd::kSize);
}

// A head whose lines end in a bare line feed never ends by the CRLF rule: it is answered 400 at
// once instead of waiting out the head time-out.
TEST(ConnectionLimits, BareLineFeedsAreRefusedAtOnce) {
  TestServer server;
  for (const char* head : {"GET /q HTTP/1.1\nHost: x\n\n", "GET /q HTTP/1.1\r\nHost: x\r\n\n",
                           "GET /q HTTP/1.1\r\nHost: x\nX-Note: a\r\n\r\n"}) {
    RawConnection client(server.port(), "127.0.0.1");
    EXPECT_EQ(client.status_of(head), 400u) << head;  // the read gives up after 5 s
  }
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
