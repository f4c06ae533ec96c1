#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quill::test {

// A certificate authority made with the openssl program at test time, and a server certificate
// it signed for "localhost" and 127.0.0.1. Made once per test process.
struct TestCa {
  std::filesystem::path ca_certificate;
  std::filesystem::path server_certificate;
  std::filesystem::path server_key;
};
const TestCa& test_ca();

// "%XX" as the byte XX and '+' as a space.
std::string percent_decode(std::string_view text);

struct FakeRequest {
  std::string method;
  // As sent, with the query string.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The path without the query.
  std::string path() const;
  // The first value of the query parameter, percent-decoded; none when absent.
  std::optional<std::string> query(std::string_view name) const;
  // The first value of the header, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  // Extra headers, such as {"Location", "/next"}; Content-Length is added unless `endless`.
  std::vector<std::pair<std::string, std::string>> headers;
  // Reads the request and never answers, holding the connection until the server stops.
  bool stall_head = false;
  // Sends the head (with the full length) and only this many body bytes, then holds the
  // connection until the server stops.
  std::optional<std::size_t> stall_after;
  // Sends the head (with the full length) and only this many body bytes, then closes the
  // connection.
  std::optional<std::size_t> cut_after;
  // Sends the body a byte at a time with this pause before each.
  std::optional<std::chrono::milliseconds> trickle;
  // Closes the connection after the answer.
  bool close = false;
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 at a free port, plain or over TLS with the test CA's server
// certificate, for tests of HTTP clients and as the stand-in for outside services. Connections
// are kept alive between requests; each has its own thread. The handler runs on those threads.
// It stops when destroyed (stalled answers end then), and by itself after `lifetime`.
class FakeHttpServer {
 public:
  enum class Transport { Plain, Tls };

  // Throws std::system_error when no socket can be bound.
  static std::unique_ptr<FakeHttpServer> start(
      FakeHandler handler, Transport transport = Transport::Plain,
      std::chrono::seconds lifetime = std::chrono::seconds(600));
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the name the certificate holds).
  std::string base_url() const;
  int port() const { return port_; }
  std::vector<FakeRequest> requests() const;
  // Connections accepted so far.
  std::size_t connections() const;
  // Stops accepting and ends every connection; stalled answers end. Any thread.
  void stop();

  struct State;

 private:
  explicit FakeHttpServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace quill::test
