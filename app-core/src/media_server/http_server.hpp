#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "media_server/timed_socket.hpp"
#include "platform/unique_fd.hpp"

namespace quill::core {

// How long a client may keep a connection thread, and how many threads there may be. A server
// on the loopback interface still serves every local process, so no client may pin it.
struct HttpServerLimits {
  // Connections served at once, one thread each; further clients wait in the listen queue.
  // While one waits there, the connection that has waited longest is closed to make room:
  // for a request that has not come whole (nothing yet, part of a head, or between requests),
  // or for its client to take any byte of an answer. One whose answer moves never is. So idle,
  // trickling and non-reading sockets, which any local process may open without a token,
  // cannot hold playback up.
  std::size_t max_connections = 64;
  // Time for a request to come whole, counted from when the connection began waiting for it
  // (accepted, or its previous answer sent): also the longest wait between requests.
  std::chrono::milliseconds head_timeout{10'000};
  // Longest a write may wait for the client to take any byte; the connection then ends (a
  // paused player asks again with a range when it resumes).
  std::chrono::milliseconds write_timeout{10'000};
};

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// One request and its answer. The handler answers each request exactly once: with a body in
// memory, with a stretch of an open file, or by taking the connection over. A failed write
// ends the connection; the handler need not check it.
class HttpExchange {
 public:
  HttpExchange(std::string method, std::string target, HttpHeaderList headers, TimedSocket& socket,
               bool keep_alive)
      : method_(std::move(method)),
        target_(std::move(target)),
        headers_(std::move(headers)),
        socket_(socket),
        keep_alive_(keep_alive) {}

  const std::string& method() const { return method_; }
  // As received: path and query, nothing decoded.
  const std::string& target() const { return target_; }
  // Name and value texts in the order received.
  const HttpHeaderList& headers() const { return headers_; }

  // The status line carries the standard reason phrase of `status`; "HEAD" gets no body.
  void answer(unsigned status, const HttpHeaderList& headers, std::string_view body);
  // `count` bytes of `file_fd` from `offset`, streamed from the file, announced as the length.
  void answer_file(unsigned status, const HttpHeaderList& headers, int file_fd,
                   std::uint64_t offset, std::uint64_t count);
  // The raw connection, for a route that writes its whole answer itself. It is closed after
  // the handler returns.
  TimedSocket& take_connection();

  bool answered() const { return answered_; }
  // Whether the connection may carry another request.
  bool reusable() const { return keep_alive_ && !failed_ && !taken_; }

 private:
  std::string method_;
  std::string target_;
  HttpHeaderList headers_;
  TimedSocket& socket_;
  bool keep_alive_;
  bool answered_ = false;
  bool failed_ = false;
  bool taken_ = false;
};

// A small HTTP/1.1 server on Boost.Beast: one thread per connection up to a limit, requests of
// a connection one after another, read and write time-outs. Requests that cannot be parsed are
// answered 400 and the connection is closed.
class HttpServer {
 public:
  // Runs on the connection's thread; may block for as long as its answer lasts. Exceptions
  // that escape it close the connection.
  using Handler = std::function<void(HttpExchange&)>;

  // Binds "address:port" text (port 0: the system chooses) and starts accepting on a thread
  // of its own. Throws boost::system::system_error when the address cannot be resolved or bound.
  static std::unique_ptr<HttpServer> start(const std::string& address, HttpServerLimits limits,
                                           Handler handler);
  // Stops accepting, shuts every open connection down and waits for their threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Any thread.
  std::uint16_t port() const { return port_; }
  // Connection threads alive now. Any thread.
  std::size_t active_connections() const;
  // Of those, the ones waiting for (the first byte of) a request. Any thread.
  std::size_t idle_connections() const;

 private:
  struct Shared;
  HttpServer(std::shared_ptr<Shared> shared, std::uint16_t port);

  std::shared_ptr<Shared> shared_;
  std::uint16_t port_;
  std::thread acceptor_;
};

}  // namespace quill::core
