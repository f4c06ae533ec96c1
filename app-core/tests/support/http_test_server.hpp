#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quill::test {

struct HttpTestResponse {
  int status = 200;
  std::string body;
  // Extra headers, such as {"Location", "/next"}.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sends the headers (with the full Content-Length) and only this many body bytes, then holds
  // the connection open without sending until the server stops: a stalled download.
  std::optional<std::size_t> stall_after;
  // Sends the headers (with the full Content-Length) and only this many body bytes, then closes
  // the connection: a download cut short.
  std::optional<std::size_t> cut_after;
  // Sends the body again and again, without a Content-Length, until the client leaves or the
  // server stops: an endless download.
  bool endless = false;
  // Sends the body a byte at a time, with this pause before each: a server that trickles.
  std::optional<std::chrono::milliseconds> byte_interval;
};

struct RecordedRequest {
  std::string method;
  // As sent, with the query string.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// An HTTP/1.1 server on 127.0.0.1 at a free port, for tests of HTTP clients. Each connection
// gets one answer and is closed. A request is answered from the route of its full target, else
// of its path without the query, else with 404. It stops when destroyed, and by itself after
// `lifetime` so that a forgotten server never outlives its test run for long.
class HttpTestServer {
 public:
  // Throws std::system_error when no socket can be bound.
  static std::unique_ptr<HttpTestServer> start(
      std::chrono::seconds lifetime = std::chrono::seconds(300));
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Any thread.
  void set(std::string target, HttpTestResponse response);
  // Asked first for every request; its answer, when it gives one, wins over the routes. For
  // fakes whose answers depend on the query. Runs on the connection's thread.
  using Handler = std::function<std::optional<HttpTestResponse>(const RecordedRequest&)>;
  void set_handler(Handler handler);
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(std::string_view target) const;
  std::vector<RecordedRequest> requests() const;
  // Targets of the requests in arrival order.
  std::vector<std::string> targets() const;

 private:
  HttpTestServer(int listen_fd, int stop_fd, int port, std::chrono::seconds lifetime);
  void accept_loop(std::chrono::steady_clock::time_point deadline);
  void serve(int fd);
  std::optional<HttpTestResponse> route(const std::string& target) const;

  int listen_fd_;
  // Readable once the server stops; every wait polls it too.
  int stop_fd_;
  int port_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpTestResponse> routes_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace quill::test
