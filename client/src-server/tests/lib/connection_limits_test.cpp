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
  bool closed_by_server() {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, 20'000) <= 0) return false;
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

 private:
  int fd_ = -1;
};

// One address cannot take every place of the server: anyone on the network can connect
// without a token.
TEST(ConnectionLimits, OneAddressHoldsOnlyItsShare) {
  server::ServerLimits limits;
  limits.max_connections_per_address = 3;
  TestServer server(limits);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.1"));
  RawConnection one_more(server.port(), "127.0.0.1");
  EXPECT_TRUE(one_more.closed_by_server());

  RawConnection other(server.port(), "127.0.0.2");
  EXPECT_EQ(other.page_status(), 200u);
  // A place given back can be taken again.
  held.pop_back();
  for (int i = 0; i < 2000 && server.server().open_connections() > 3; ++i) ::usleep(10'000);
  RawConnection again(server.port(), "127.0.0.1");
  EXPECT_EQ(again.page_status(), 200u);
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
