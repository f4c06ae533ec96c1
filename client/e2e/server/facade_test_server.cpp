// The facade test server: the built front end in a browser against the real command facade.
// Serves client/dist, forwards POST /api/cmd/:name to the facade's dispatch and relays its events
// on the /ws event stream, over a data directory of its own. GET /api/asset?path=<file> serves a
// media file as the browser's asset route does, for files inside the data directory only. A test
// tool, not part of the application: it listens on 127.0.0.1 only and trusts whoever reaches it.
//
//   facade_test_server --dist <dir> --base-dir <dir> [--vendor-ready] [--library-songs N]
//
// Prints "listening http://127.0.0.1:<port>" once it accepts connections; ends on SIGTERM or
// SIGINT. The toolchain setup runs local stand-ins (links to this machine's ffmpeg and python3)
// instead of downloading; --vendor-ready runs them before it starts. --library-songs stores N
// generated song records in the library, for the benchmark of the library view.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/analysis_queue.hpp"
#include "commands/remote_command.hpp"
#include "config/config_file.hpp"
#include "dispatch/dispatcher.hpp"
#include "events/event_bus.hpp"
#include "facade/api_state.hpp"
#include "facade/app_host.hpp"
#include "http_text/percent_decoding.hpp"
#include "json/writer.hpp"
#include "jukebox/jukebox.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/song_records.hpp"
#include "media/file_responder.hpp"
#include "setup/first_run_setup.hpp"
#include "startup/core_startup.hpp"
#include "vendor/analyzer_scripts.hpp"
#include "vendor/vendor_layout.hpp"
#include "ws/ws_session.hpp"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace quill;

struct Options {
  fs::path dist;
  fs::path base_dir;
  bool vendor_ready = false;
  std::size_t library_songs = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--dist" && has_value) {
      options.dist = argv[++i];
    } else if (arg == "--base-dir" && has_value) {
      options.base_dir = argv[++i];
    } else if (arg == "--vendor-ready") {
      options.vendor_ready = true;
    } else if (arg == "--library-songs" && has_value) {
      options.library_songs = std::stoul(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  if (options.dist.empty() || options.base_dir.empty()) return std::nullopt;
  return options;
}

// The host of a server with no windows: events go to the websocket clients.
class BusHost final : public api::AppHost {
 public:
  explicit BusHost(server::EventBus bus) : bus_(std::move(bus)) {}
  void emit_app_event(std::string_view event, json::Value payload) override {
    bus_.emit(event, std::move(payload));
  }
  void set_mic_monitor_gain(float) override {}
  std::optional<api::HostError> allow_asset_directory(const fs::path&) override {
    return std::nullopt;
  }
  std::variant<fs::path, api::HostError> require_export_destination(
      const std::optional<std::string>& destination) override {
    if (!destination) return api::HostError{"no destination folder given"};
    return fs::path(*destination);
  }

 private:
  server::EventBus bus_;
};

void link_to(const fs::path& link, const fs::path& target) {
  fs::create_directories(link.parent_path());
  std::error_code ignored;
  fs::remove(link, ignored);
  fs::create_symlink(target, link);
}

fs::path on_path(const char* program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path candidate = fs::path(dir) / program;
    if (fs::exists(candidate)) return candidate;
  }
  return program;
}

// The setup's steps without the network: the downloads become links to this machine's
// programs; each waits a moment, so that the page shows the steps as they pass.
core::SetupSteps local_setup_steps() {
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  return core::SetupSteps{
      .clear_vendor_dir = [] { core::clear_vendor_dir(); },
      .install_ffmpeg =
          [pause] {
            pause();
            core::prepare_vendor_dir();
            link_to(core::vendor_ffmpeg_path(), on_path("ffmpeg"));
          },
      .install_uv = pause,
      .install_python = pause,
      .create_venv =
          [pause] {
            pause();
            link_to(core::venv_python_path(), on_path("python3"));
          },
      .install_python_packages = pause,
      .extract_analyzer_scripts = [] { core::extract_analyzer_scripts(); },
      .write_ready_marker = [] { core::write_ready_marker(); },
  };
}

// N songs under one folder label, spread over artists and albums.
void store_generated_library(const fs::path& base_dir, std::size_t count) {
  const fs::path folder = base_dir / "generated-library";
  fs::create_directories(folder);
  std::vector<core::Song> songs;
  songs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char hash[33];
    std::snprintf(hash, sizeof hash, "%032zx", i + 1);
    core::Song song;
    song.path =
        folder / ("artist-" + std::to_string(i % 500)) / ("song-" + std::to_string(i) + ".mp3");
    song.file_hash = hash;
    song.title = "Song " + std::to_string(i);
    song.artist = "Artist " + std::to_string(i % 500);
    song.album = "Album " + std::to_string(i % 2000);
    song.duration_secs = 120.0 + static_cast<double>(i % 180);
    songs.push_back(std::move(song));
  }
  core::insert_songs_batch(songs);
  // As a finished scan of that folder leaves the library.
  core::set_library_meta(folder.string(), static_cast<std::int64_t>(count));
  core::AppConfig config = core::load_app_config();
  config.library_source = core::LibrarySource::Folder{folder};
  core::save_app_config(config);
}

std::string_view content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// The file of dist that a path names, kept inside dist; routes of the page get index.html.
fs::path dist_file(const fs::path& dist, std::string_view target) {
  std::string path(target.substr(0, target.find_first_of("?#")));
  const fs::path relative = fs::path(path).relative_path().lexically_normal();
  const fs::path candidate = (dist / relative).lexically_normal();
  const auto [end, _] = std::mismatch(dist.begin(), dist.end(), candidate.begin(), candidate.end());
  std::error_code error;
  if (end == dist.end() && fs::is_regular_file(candidate, error)) return candidate;
  return dist / "index.html";
}

// The file an asset request names, when it lies inside the data directory.
std::optional<fs::path> asset_file(const fs::path& base_dir, std::string_view target) {
  const std::size_t query = target.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(query + 1);
  constexpr std::string_view kKey = "path=";
  for (;;) {
    const std::string_view pair = rest.substr(0, rest.find('&'));
    if (pair.starts_with(kKey)) {
      std::error_code error;
      const fs::path root = fs::weakly_canonical(base_dir, error);
      const fs::path file =
          fs::weakly_canonical(core::form_decode(pair.substr(kKey.size())), error);
      if (error || !fs::is_regular_file(file, error)) return std::nullopt;
      const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
      if (end != root.end()) return std::nullopt;
      return file;
    }
    if (pair.size() == rest.size()) return std::nullopt;
    rest.remove_prefix(pair.size() + 1);
  }
}

std::string_view media_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  return content_type_of(file);
}

struct Server {
  Options options;
  server::EventBus bus;
  std::shared_ptr<server::Jukebox> jukebox;
  api::ApiState state;
  std::unique_ptr<api::Dispatcher> dispatcher;
};

// One HTTP/1.1 connection: requests one after the other; a websocket upgrade takes it over.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(8 * 1024 * 1024);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->close();
                       self->handle(self->parser_->release());
                     });
  }

 private:
  void handle(server::Request request) {
    const std::string target(request.target());
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/ws" && beast::websocket::is_upgrade(request)) {
      server::run_ws_session(std::move(stream_), std::move(request),
                             server::WsContext{server_.bus, server_.jukebox}, nullptr);
      return;
    }
    constexpr std::string_view kCommand = "/api/cmd/";
    if (path.starts_with(kCommand) && request.method() == http::verb::post) {
      return command(path.substr(kCommand.size()), std::move(request));
    }
    if (path == "/api/asset" && request.method() == http::verb::get) {
      if (const std::optional<fs::path> file = asset_file(server_.options.base_dir, target)) {
        return send(server::serve_file(*file, media_type_of(*file), request), request);
      }
    }
    if (path.starts_with("/api/")) {
      return send(server::text_response(404, "not found", "text/plain; charset=utf-8"), request);
    }
    const fs::path file = dist_file(server_.options.dist, path);
    send(server::serve_file(file, content_type_of(file), request), request);
  }

  void command(std::string name, server::Request request) {
    std::optional<std::string_view> content_type;
    if (const auto found = request.find(http::field::content_type); found != request.end()) {
      content_type = std::string_view(found->value().data(), found->value().size());
    }
    json::Value payload = server::command_payload(content_type, request.body());
    auto self = shared_from_this();
    server_.dispatcher->submit(
        server_.state, std::move(name), std::move(payload),
        [self, request = std::move(request)](api::CommandResult result) mutable {
          server::TextResponse response;
          if (const auto* error = std::get_if<api::ApiError>(&result)) {
            response =
                server::text_response(error->status, error->message, "text/plain; charset=utf-8");
          } else {
            std::string body;
            if (auto* text = std::get_if<json::Encoded>(&result)) {
              body = *text->text;
            } else {
              json::TextWriter(body).value(std::get<json::Value>(result));
            }
            response = server::text_response(200, std::move(body), "application/json");
          }
          net::post(self->stream_.get_executor(),
                    [self, response = std::move(response), request = std::move(request)]() mutable {
                      self->send(std::move(response), request);
                    });
        });
  }

  void send(server::Response response, const server::Request& request) {
    const bool keep_alive = request.keep_alive();
    std::visit(
        [&](auto& res) {
          res.keep_alive(keep_alive);
          using Res = std::decay_t<decltype(res)>;
          auto owned = std::make_shared<Res>(std::move(res));
          http::async_write(
              stream_, *owned,
              [self = shared_from_this(), owned, keep_alive](beast::error_code ec, std::size_t) {
                if (ec || !keep_alive) return self->close();
                self->read();
              });
        },
        response);
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Server& server_;
};

void accept(tcp::acceptor& acceptor, Server& server) {
  acceptor.async_accept(net::make_strand(acceptor.get_executor()),
                        [&acceptor, &server](beast::error_code ec, tcp::socket socket) {
                          if (ec == net::error::operation_aborted) return;
                          if (!ec) std::make_shared<Connection>(std::move(socket), server)->read();
                          accept(acceptor, server);
                        });
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: facade_test_server --dist <dir> --base-dir <dir> [--vendor-ready] "
                 "[--library-songs N]\n";
    return 2;
  }
  fs::create_directories(options->base_dir);
  ::setenv("QUILLBORANT_DATA_PATH", options->base_dir.c_str(), 1);
  // Nothing leaves this machine: lyrics searches go to a closed local port.
  ::setenv("QUILLBORANT_LRCLIB_URL", "http://127.0.0.1:9", 0);

  // The analyzer never runs here: songs queued for analysis stay queued.
  core::set_analysis_worker_launcher([] { core::lock_analysis_queue()->worker_running = false; });
  if (const auto error = core::init_core()) {
    std::cerr << "facade_test_server: " << *error << "\n";
    return 1;
  }
  core::start_background_work();  // no window to wait for
  const core::SetupSteps steps = local_setup_steps();
  if (options->vendor_ready) {
    for (const auto& step : {steps.install_ffmpeg, steps.create_venv,
                             steps.extract_analyzer_scripts, steps.write_ready_marker}) {
      step();
    }
  }
  if (options->library_songs > 0)
    store_generated_library(options->base_dir, options->library_songs);

  Server server{*options, server::EventBus::create(), nullptr, {}, nullptr};
  server.jukebox = std::make_shared<server::Jukebox>(server.bus);
  server.state = api::new_api_state(std::make_shared<BusHost>(server.bus));
  api::DispatcherOptions dispatcher_options;
  dispatcher_options.setup_steps = steps;
  server.dispatcher = api::Dispatcher::create(std::move(dispatcher_options));

  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  accept(acceptor, server);
  net::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&io](beast::error_code, int) { io.stop(); });
  std::cout << "listening http://127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;

  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
  server.dispatcher.reset();  // waits for the commands and workers still running
  return 0;
}
