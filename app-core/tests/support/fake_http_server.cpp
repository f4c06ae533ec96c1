/*
 * Serves scripted HTTP/1.1 answers on the loopback interface with blocking sockets: one thread
 * accepts, each connection gets a thread of its own, and a timer thread watches the lifetime. A
 * connection thread reads a request, records it, asks the handler for a reply and writes that
 * reply out by hand, so that it can be stalled, cut short or slowed down. The threads share one
 * State; stop() raises its flag, shuts the sockets down to wake blocked calls and joins the
 * threads. For TLS, the certificates are made by running openssl on first use.
 */
#include "support/fake_http_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/process.hpp"

namespace quill::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::filesystem::path make_ca_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-test-ca-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
  // string.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the CA folder");
  return pattern;
}

void openssl(const std::vector<std::string>& args) {
  const core::ProcessResult result = core::run_process(
      {.program = "/usr/bin/openssl", .args = args, .timeout = std::chrono::seconds(60)});
  if (!result.succeeded()) throw std::runtime_error("openssl failed: " + result.stderr_data);
}

// Runs openssl three times, in an order that matters: the self-signed CA first, then the server's
// key and signing request, then the server certificate, which needs the files of both earlier
// steps. A failing step throws.
TestCa make_test_ca() {
  const std::filesystem::path dir = make_ca_folder();
  // Removed at exit: the folder holds nothing a later run needs.
  static const std::filesystem::path kept = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(kept, ignored);
  });
  const auto at = [&](const char* name) { return (dir / name).string(); };
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj",
           "/CN=Quillborant Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           at("server.key"), "-out", at("server.csr"), "-subj", "/CN=localhost"});
  {
    // The names a client checks go into this extension file. It must be closed, and so flushed,
    // before the signing command reads it.
    std::FILE* ext = std::fopen(at("server.ext").c_str(), "w");
    if (ext == nullptr) throw std::runtime_error("cannot write the certificate extensions");
    std::fputs("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n", ext);
    std::fclose(ext);
  }
  openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
           "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile",
           at("server.ext")});
  return TestCa{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be there: "a%2Fb+c" becomes "a/b c", while a "%4" at the end or a "%zz"
    // is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {

// ASCII header names compare without case. The cast to unsigned char is needed because tolower is
// undefined for negative values.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The static is initialised once even when several threads arrive together. If making the CA
// throws, it stays uninitialised and the next call tries again.
const TestCa& test_ca() {
  static const TestCa ca = make_test_ca();
  return ca;
}

std::string FakeRequest::path() const {
  // Without a '?' find gives npos, and substr then returns the whole target.
  return target.substr(0, target.find('?'));
}

// Splits at '&' and '=' before decoding, so an encoded "%26" inside a value does not end it. For
// "/x?a&b=1", "a" gives an empty string, "b" gives "1" and "c" gives none.
std::optional<std::string> FakeRequest::query(std::string_view name) const {
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// What the server's threads share. The mutex guards requests, open_fds, connections and threads,
// and stopping is set under it so that no waiter misses the wake-up. The threads hold plain
// pointers to this object, so they must be joined before it is destroyed.
struct FakeHttpServer::State {
  FakeHandler handler;
  Transport transport = Transport::Plain;
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::condition_variable stopped;
  std::vector<FakeRequest> requests;
  // Sockets in use, listed so that stop() can shut them down while their threads are blocked on
  // them.
  std::vector<int> open_fds;
  std::size_t connections = 0;
  std::vector<std::thread> threads;
  std::thread acceptor_thread;
  std::thread timer_thread;

  void hold_until_stopped() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stopping.load(); });
  }

  // Sleeps for the given time; false means that the server stopped meanwhile and the caller should
  // give up.
  bool pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex);
    return !stopped.wait_for(lock, time, [&] { return stopping.load(); });
  }

  // Answers requests on one connection until the client leaves, a write fails or the reply ends
  // it. The stream is either a plain socket or a TLS stream. Returning is what closes the
  // connection, since the caller's socket goes out of scope afterwards.
  template <class Stream>
  void serve(Stream& stream) {
    // Kept outside the loop: a read may take in bytes of the next request, which the following
    // round has to find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> parsed;
      boost::system::error_code ec;
      http::read(stream, buffer, parsed, ec);
      if (ec) return;
      FakeRequest request{
          std::string(parsed.method_string()), std::string(parsed.target()), {}, parsed.body()};
      for (const auto& field : parsed) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      {
        // Recorded before the handler runs, so a request whose answer stalls is still visible to
        // the test.
        std::lock_guard lock(mutex);
        requests.push_back(request);
      }
      const FakeReply reply = handler(request);
      if (reply.stall_head) {
        hold_until_stopped();
        return;
      }
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         std::string(http::obsolete_reason(http::int_to_status(reply.status))) +
                         "\r\n";
      bool has_length = false;
      for (const auto& [name, value] : reply.headers) {
        has_length = has_length || same_name(name, "Content-Length");
        head += name + ": " + value + "\r\n";
      }
      // The full body size is announced even when less will be sent, which lets a client notice a
      // cut. A Content-Length given by the handler takes precedence.
      if (!has_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      const bool close = reply.close || !parsed.keep_alive();
      if (close) head += "Connection: close\r\n";
      head += "\r\n";
      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      // An answer to HEAD has no body, so the stall, cut and trickle settings for the body do not
      // apply to it.
      if (parsed.method() != http::verb::head) {
        // stall_after wins over cut_after, and the count is capped at the body size. With a body
        // of 10 bytes and cut_after 4, the head announces 10, 4 bytes go out and the connection
        // closes.
        std::size_t sent = reply.stall_after.value_or(reply.cut_after.value_or(reply.body.size()));
        sent = std::min(sent, reply.body.size());
        if (reply.trickle) {
          for (std::size_t i = 0; i < sent && !ec; ++i) {
            // The wait can be broken off by stop(), so a slow body does not hold up the shutdown.
            if (!pause(*reply.trickle)) return;
            asio::write(stream, asio::buffer(reply.body.data() + i, 1), ec);
          }
        } else {
          asio::write(stream, asio::buffer(reply.body.data(), sent), ec);
        }
        if (ec) return;
        if (reply.stall_after) {
          hold_until_stopped();
          return;
        }
        if (reply.cut_after) return;
      }
      if (close) return;
    }
  }

  void run_connection(tcp::socket socket) {
    const int fd = socket.native_handle();
    {
      std::lock_guard lock(mutex);
      // stop() sets the flag under this same mutex. Either the descriptor is listed in time for
      // stop() to shut it down, or the connection ends here; it cannot slip between the two.
      if (stopping) return;
      open_fds.push_back(fd);
      ++connections;
    }
    try {
      // The head and the body go out in separate writes: without this the second waits for the
      // client's delayed acknowledgement.
      socket.set_option(tcp::no_delay(true));
      if (transport == Transport::Tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        boost::system::error_code ec;
        // The handshake runs on the connection's own thread, so a client that is slow with it does
        // not keep others from being accepted.
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) serve(stream);
      } else {
        serve(socket);
      }
    } catch (const std::exception&) {
      // A client that goes away mid-answer; nothing to report.
    }
    std::lock_guard lock(mutex);
    std::erase(open_fds, fd);
  }
};

// Binds and listens before any thread starts, so a client can connect as soon as this returns. The
// certificate files are loaded only for TLS.
std::unique_ptr<FakeHttpServer> FakeHttpServer::start(FakeHandler handler, Transport transport,
                                                      std::chrono::seconds lifetime) {
  auto state = std::make_shared<State>();
  state->handler = std::move(handler);
  state->transport = transport;
  if (transport == Transport::Tls) {
    const TestCa& ca = test_ca();
    state->tls.emplace(asio::ssl::context::tls_server);
    state->tls->use_certificate_chain_file(ca.server_certificate.string());
    state->tls->use_private_key_file(ca.server_key.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back from the bound socket below.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state->acceptor.open(endpoint.protocol());
  state->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state->acceptor.bind(endpoint);
  state->acceptor.listen();
  std::unique_ptr<FakeHttpServer> server(new FakeHttpServer(state));
  server->port_ = state->acceptor.local_endpoint().port();
  // A plain pointer is enough for the threads, since stop() joins them while the server still owns
  // the State.
  State* raw = state.get();
  state->acceptor_thread = std::thread([raw] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(raw->io);
      raw->acceptor.accept(socket, ec);
      if (ec || raw->stopping) return;
      // stop() takes the thread list under the same mutex.
      std::lock_guard lock(raw->mutex);
      raw->threads.emplace_back(
          [raw, s = std::move(socket)]() mutable { raw->run_connection(std::move(s)); });
    }
  });
  state->timer_thread = std::thread([raw, lifetime] {
    std::unique_lock lock(raw->mutex);
    // False only when the lifetime ran out with no stop; stop() wakes this wait early.
    if (!raw->stopped.wait_for(lock, lifetime, [&] { return raw->stopping.load(); })) {
      lock.unlock();
      // Past its lifetime: a forgotten server ends its connections.
      ::shutdown(raw->acceptor.native_handle(), SHUT_RDWR);
    }
  });
  return server;
}

FakeHttpServer::FakeHttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

FakeHttpServer::~FakeHttpServer() {
  stop();
}

// Ends the server in a fixed order: raise the flag, wake whoever is blocked, join the threads,
// close the listening socket. A later call finds the flag set and returns at once, so the
// destructor may follow an explicit stop().
void FakeHttpServer::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping.exchange(true)) return;
    // shutdown wakes a thread blocked in a read or write but leaves the descriptor open, as
    // closing it belongs to the socket object.
    for (const int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  s.stopped.notify_all();
  ::shutdown(s.acceptor.native_handle(), SHUT_RDWR);
  // Joined before the thread list is taken, because this thread is the one that adds to it.
  if (s.acceptor_thread.joinable()) s.acceptor_thread.join();
  if (s.timer_thread.joinable()) s.timer_thread.join();
  // Moved out so that the joins run without the mutex, which a connection thread needs to take its
  // descriptor off the list.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(s.mutex);
    threads.swap(s.threads);
  }
  for (std::thread& thread : threads) thread.join();
  boost::system::error_code ignored;
  // Closed last, when neither the accepting thread nor the timer can still use it.
  s.acceptor.close(ignored);
}

std::string FakeHttpServer::base_url() const {
  if (state_->transport == Transport::Tls) return "https://localhost:" + std::to_string(port_);
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeHttpServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

}  // namespace quill::test
