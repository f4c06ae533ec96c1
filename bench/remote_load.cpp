// Load test of the remote-control server over loopback only.
//   remote_load [--seconds N] [--ws N] [--callers N]
// Starts the server in a child process (this program with --serve), connects N websocket
// clients (each from its own address in 127.1.0.0/16) and N command callers on keep-alive
// connections, runs for the given time (bounded to 600 s), and reports requests per second, latency
// percentiles, errors and the server's resident memory before and after. The mix is a busy party:
// callers ask for the playback state and the song list as fast as they can, and each adds a queue
// entry ten times a second, which publishes an event as the real facade does; the desktop publishes
// playback progress twenty times a second. Every event fans out to all websocket clients.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/remote_server.hpp"
#include "log/log.hpp"

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kToken = "0123456789abcdef0123456789abcdef";

int serve() {
  using namespace quill;
  // Each session's connect and disconnect lines would drown the report; warnings stay.
  core::set_log_sink([](core::LogLevel level, std::string_view line) {
    if (level != core::LogLevel::Debug) std::cerr << std::string(line) + "\n";
  });
  server::EventBus bus = server::EventBus::create();
  auto dispatch = [bus](std::string_view name, json::Value payload) -> server::CommandOutcome {
    if (name == "add_playback_queue_entry" || name == "clear_playback_queue") {
      json::Array queue{payload};
      bus.emit("playback-queue-changed", queue);
      return queue;
    }
    return payload;
  };
  server::RemoteServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  // Every simulated phone connects from 127.0.0.1, where a real party has one address each.
  options.limits.max_connections_per_address = options.limits.max_connections;
  auto started = server::RemoteControlServer::start(
      server::new_remote_server_state(dispatch, bus, kToken), options);
  if (auto* error = std::get_if<std::string>(&started)) {
    std::cerr << *error << "\n";
    return 1;
  }
  std::cout << std::get<0>(started)->port() << std::endl;
  std::atomic<bool> running{true};
  std::thread progress([&] {
    for (std::uint64_t ms = 0; running; ms += 50) {
      json::Object payload;
      payload.insert_or_assign("positionMs", ms);
      bus.emit("playback-progress-changed", std::move(payload));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // Serves until the driver closes our standard input.
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  running = false;
  progress.join();
  return 0;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct WsReader : std::enable_shared_from_this<WsReader> {
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::atomic<long>* frames;
  std::atomic<long>* errors;
  bool* stopping;

  WsReader(net::io_context& io, std::atomic<long>* f, std::atomic<long>* e, bool* s)
      : ws(io), frames(f), errors(e), stopping(s) {}

  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        if (!*self->stopping) ++*self->errors;
        return;
      }
      ++*self->frames;
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }
};

int drive(int seconds, int ws_clients, int callers) {
  // The server in its own process, so its memory is measured alone.
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  char self_path[] = "/proc/self/exe";
  char serve_flag[] = "--serve";
  char* argv[] = {self_path, serve_flag, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self_path, &actions, nullptr, argv, environ) != 0) return 1;
  ::close(to_child[0]);
  ::close(from_child[1]);
  char port_text[16] = {};
  ssize_t n = ::read(from_child[0], port_text, sizeof port_text - 1);
  if (n <= 0) return 1;
  const auto port = static_cast<unsigned short>(std::stoi(port_text));
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  const long rss_start = rss_kib(pid);

  net::io_context io;
  std::atomic<long> frames{0};
  std::atomic<long> ws_errors{0};
  bool stopping = false;
  std::vector<std::shared_ptr<WsReader>> readers;
  for (int i = 0; i < ws_clients; ++i) {
    auto r = std::make_shared<WsReader>(io, &frames, &ws_errors, &stopping);
    // Each client from its own loopback address, as each phone has its own: the server holds
    // only a few websocket sessions per address, an older one giving way to a newer.
    auto& socket = beast::get_lowest_layer(r->ws).socket();
    socket.open(tcp::v4());
    socket.bind(
        tcp::endpoint(net::ip::make_address_v4(0x7f010000u + 1u + static_cast<unsigned>(i)), 0));
    beast::get_lowest_layer(r->ws).connect(endpoint);
    r->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set("x-quillborant-token", kToken); }));
    r->ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    r->read();
    readers.push_back(r);
  }
  std::thread ws_thread([&io] { io.run(); });
  std::thread ws_thread2([&io] { io.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_before = rss_kib(pid);

  const std::vector<std::string> reads = {"load_playback_status", "load_playback_queue",
                                          "load_songs", "load_playback_progress"};
  const auto mutation_interval = std::chrono::milliseconds(100);
  std::atomic<long> requests{0};
  std::atomic<long> errors{0};
  std::mutex latencies_mutex;
  std::vector<double> latencies;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      net::io_context cio;
      beast::tcp_stream stream(cio);
      beast::flat_buffer buffer;
      bool connected = false;
      auto next_mutation = Clock::now();
      for (std::size_t i = c; Clock::now() < end; ++i) {
        std::string command = reads[i % reads.size()];
        if (Clock::now() >= next_mutation) {
          command = "add_playback_queue_entry";
          next_mutation += mutation_interval;
        }
        try {
          if (!connected) {
            stream.connect(endpoint);
            connected = true;
          }
          http::request<http::string_body> req{http::verb::post, "/api/cmd/" + command, 11};
          req.set(http::field::host, "127.0.0.1");
          req.set("x-quillborant-token", kToken);
          req.set(http::field::content_type, "application/json");
          req.body() = R"({"fileHash":"00112233445566778899aabbccddeeff","tempo":1})";
          req.prepare_payload();
          const auto t0 = Clock::now();
          http::write(stream, req);
          http::response<http::string_body> res;
          http::read(stream, buffer, res);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
          ++requests;
          if (res.result_int() != 200) ++errors;
        } catch (const std::exception&) {
          ++errors;
          beast::error_code ignored;
          stream.socket().close(ignored);
          connected = false;
        }
      }
      const std::lock_guard lock(latencies_mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  long rss_peak = rss_before;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss_peak = std::max(rss_peak, rss_kib(pid));
  }
  for (auto& t : threads) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss_after = rss_kib(pid);
  stopping = true;
  for (auto& r : readers) {
    beast::error_code ignored;
    beast::get_lowest_layer(r->ws).socket().close(ignored);
  }
  io.stop();
  ws_thread.join();
  ws_thread2.join();
  ::close(to_child[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
  };
  std::printf("remote_load: %d s, %d websocket clients, %d command callers\n", seconds, ws_clients,
              callers);
  std::printf("  commands: %ld (%.0f/s), errors %ld\n", requests.load(),
              static_cast<double>(requests.load()) / seconds, errors.load());
  std::printf("  latency ms: p50 %.3f, p99 %.3f, max %.3f\n", pct(0.5), pct(0.99), pct(1.0));
  std::printf("  websocket frames received: %ld (%.0f/s), websocket errors %ld\n", frames.load(),
              static_cast<double>(frames.load()) / seconds, ws_errors.load());
  std::printf("  server RSS KiB: at start %ld, clients connected %ld, peak %ld, after %ld\n",
              rss_start, rss_before, rss_peak, rss_after);
  return errors.load() == 0 && ws_errors.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int seconds = 60;
  int ws_clients = 200;
  int callers = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve") return serve();
    if (i + 1 < argc && arg == "--seconds")
      seconds = std::clamp(std::atoi(argv[++i]), 1, 600);
    else if (i + 1 < argc && arg == "--ws")
      ws_clients = std::clamp(std::atoi(argv[++i]), 0, 900);
    else if (i + 1 < argc && arg == "--callers")
      callers = std::clamp(std::atoi(argv[++i]), 1, 64);
  }
  return drive(seconds, ws_clients, callers);
}
