/*
 * Gives the tests a real server on a free loopback port and the clients to talk to it. TestServer
 * wires a RecordingDispatcher into the server state, so a test can set answers and afterwards see
 * which commands arrived. http_request makes one blocking request on a connection of its own, and
 * WsClient keeps a websocket open with reads bounded in time. CapturedLog collects log lines in a
 * list shared by the whole process, so only one may live at a time.
 */
#include "support/test_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <stdexcept>

#include "log/log.hpp"

namespace quill::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The returned function holds a bare pointer to this object, which must therefore outlive the
// server that calls it; TestServer keeps it in a member.
server::CommandDispatcher RecordingDispatcher::as_dispatcher() {
  return [this](std::string_view name, json::Value payload) -> server::CommandOutcome {
    // Guards both the record and the set answers, as commands may arrive on several threads at
    // once.
    const std::lock_guard lock(mutex);
    calls.push_back({std::string(name), payload});
    // An answer set for the name wins; without one the payload is returned as it came. The call is
    // recorded in both cases.
    if (auto it = answers.find(std::string(name)); it != answers.end()) return it->second;
    return payload;
  };
}

std::vector<RecordingDispatcher::Call> RecordingDispatcher::taken() {
  const std::lock_guard lock(mutex);
  return std::exchange(calls, {});
}

TestServer::TestServer(server::ServerLimits limits, const server::EmbeddedFiles* files)
    : dispatcher_(std::make_shared<RecordingDispatcher>()),
      state_(server::new_remote_server_state(dispatcher_->as_dispatcher(),
                                             server::EventBus::create(), kToken)) {
  // Must happen before start, which is given the state. With null the state keeps the files it was
  // created with.
  if (files != nullptr) state_.files = files;
  server::RemoteServerOptions options;
  options.address = "127.0.0.1";
  // Port 0 lets the system pick a free one, so tests can run side by side.
  options.port = 0;
  options.limits = limits;
  auto started = server::RemoteControlServer::start(state_, options);
  // A constructor has no result to report through, so a failed start becomes an exception and
  // fails the test.
  if (auto* error = std::get_if<std::string>(&started)) throw std::runtime_error(*error);
  server_ = std::move(std::get<0>(started));
}

TestServer::~TestServer() = default;

// Returns the first value if a field came several times. http_request stores the names in lower
// case, so callers ask in lower case.
std::string HttpAnswer::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "<absent>" : it->second.front();
}

HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(10));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    // insert keeps fields of the same name side by side, where set would replace them. The test
    // with two Origin headers depends on it.
    req.insert(name, value);
    if (name == "Host" || name == "host") has_host = true;
  }
  if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = body;
  // Sets Content-Length from the body. A POST with an empty body gets it too, as a length of 0,
  // while a GET without a body sends none.
  if (!body.empty() || method == "POST") req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD names a length but brings no body. Without this the parser would wait for
  // bytes that never come.
  if (method == "HEAD") parser.skip(true);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpAnswer answer;
  answer.status = res.result_int();
  answer.reason = res.reason();
  for (const auto& field : res) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    answer.headers[name].emplace_back(field.value());
  }
  answer.body = res.body();
  return answer;
}

WsClient::WsClient(std::uint16_t port,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string& from) {
  ws_ = std::make_unique<beast::websocket::stream<beast::tcp_stream>>(io_);
  tcp::socket& socket = beast::get_lowest_layer(*ws_).socket();
  // Opened and bound by hand before connecting, so that the connection comes from the address in
  // `from`; port 0 leaves the port to the system.
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(net::ip::make_address(from), 0));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // Must be set before the handshake, whose request it changes. Here set replaces, so of two
  // headers with one name only the last is sent.
  ws_->set_option(beast::websocket::stream_base::decorator([headers](auto& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  ws_->handshake("127.0.0.1:" + std::to_string(port), "/ws");
}

// Returns the next message, or an empty string when the time runs out or the read fails; the
// caller cannot tell these apart.
std::string WsClient::read(std::chrono::milliseconds within) {
  beast::flat_buffer buffer;
  beast::error_code result = net::error::timed_out;
  bool done = false;
  ws_->async_read(buffer, [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  // A context that has run out of work stays stopped, so without this a second read would return
  // at once.
  io_.restart();
  io_.run_for(within);
  if (!done) {
    // Leave the stream usable: cancel and let the read finish.
    beast::get_lowest_layer(*ws_).cancel();
    io_.restart();
    // Runs until the cancelled read has called its handler, which writes to local variables of
    // this function and must not be left pending.
    io_.run();
    return "";
  }
  if (result) return "";
  return beast::buffers_to_string(buffer.data());
}

void WsClient::send(const std::string& text) {
  ws_->text(true);
  ws_->write(net::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
  ws_->binary(true);
  ws_->write(net::buffer(bytes));
}

void WsClient::close() {
  // The other side may already have closed the connection, which is no failure for a test that is
  // done with it.
  beast::error_code ignored;
  ws_->close(beast::websocket::close_code::normal, ignored);
}

namespace {
// The sink is a plain function and can carry no object, so the lines and their lock live at file
// level.
std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;
void record_line(core::LogLevel, std::string_view line) {
  const std::lock_guard lock(g_log_mutex);
  g_log_lines.emplace_back(line);
}
}  // namespace

CapturedLog::CapturedLog() {
  const std::lock_guard lock(g_log_mutex);
  g_log_lines.clear();
  core::set_log_sink(&record_line);
}

CapturedLog::~CapturedLog() {
  core::set_log_sink(nullptr);
}

std::vector<std::string> CapturedLog::lines() const {
  // Returns a copy made under the lock, so the caller can walk through the lines while the server
  // goes on logging.
  const std::lock_guard lock(g_log_mutex);
  return g_log_lines;
}

bool CapturedLog::contains(const std::string& text) const {
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quill::test
