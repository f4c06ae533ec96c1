#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/remote_server.hpp"

namespace quill::test {

inline const std::string kToken = "0123456789abcdef0123456789abcdef";

// A dispatcher that records every call and answers what the test put in `answers` (by name),
// else the payload back.
struct RecordingDispatcher {
  struct Call {
    std::string name;
    json::Value payload;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  std::map<std::string, server::CommandOutcome> answers;

  server::CommandDispatcher as_dispatcher();
  std::vector<Call> taken();
};

// A real server on 127.0.0.1 and a port the system chose, with the recording dispatcher.
class TestServer {
 public:
  explicit TestServer(server::ServerLimits limits = {},
                      const server::EmbeddedFiles* files = nullptr);
  ~TestServer();

  std::uint16_t port() const { return server_->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  RecordingDispatcher& dispatcher() { return *dispatcher_; }
  server::RemoteServerState& state() { return state_; }
  server::RemoteControlServer& server() { return *server_; }

 private:
  std::shared_ptr<RecordingDispatcher> dispatcher_;
  server::RemoteServerState state_;
  std::unique_ptr<server::RemoteControlServer> server_;
};

struct HttpAnswer {
  unsigned status = 0;
  std::string reason;                                       // of the status line
  std::map<std::string, std::vector<std::string>> headers;  // names in lower case
  std::string body;

  // The first value of a header, or "<absent>".
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

// One request on a fresh connection. `headers` are sent as given; Host is added when absent.
HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        const std::string& body = {});

// A websocket client of the test server, token sent as a header, from a loopback address of
// the test's choosing (all of 127/8 is this machine).
class WsClient {
 public:
  WsClient(std::uint16_t port, const std::vector<std::pair<std::string, std::string>>& headers,
           const std::string& from = "127.0.0.1");
  // The next text frame, or "" when none comes within the time.
  std::string read(std::chrono::milliseconds within = std::chrono::seconds(5));
  void send(const std::string& text);
  void send_binary(const std::string& bytes);
  void close();
  boost::beast::websocket::stream<boost::beast::tcp_stream>& stream() { return *ws_; }

 private:
  boost::asio::io_context io_;
  std::unique_ptr<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
};

// Log lines written while it lives.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;
};

}  // namespace quill::test
