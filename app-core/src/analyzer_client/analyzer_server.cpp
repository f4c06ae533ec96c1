#include "analyzer_client/analyzer_server.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "analyzer_client/protocol.hpp"
#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"
#include "log/log.hpp"
#include "paths/directories.hpp"
#include "platform/child_process.hpp"
#include "platform/line_reader.hpp"
#include "platform/loopback_socket.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"
#include "vendor/vendor_layout.hpp"

namespace quill::core {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kConnectTimeout = 60s;
constexpr auto kHandshakeIoTimeout = 60s;
constexpr auto kTerminateGrace = 3s;
// Loading the speech libraries takes a while on a cold disk; an interpreter silent for this long
// is taken to be hung, so that it cannot hold the queue for ever.
constexpr std::chrono::milliseconds kDefaultReadyTimeout = 180s;
// The longest silence between two reply lines of a request. The pipeline reports progress at
// each step, but one step (a model download, a transcription on a slow CPU) can run long; an
// analyzer silent for this long is taken to be hung, so that it cannot hold the queue for ever.
constexpr std::chrono::milliseconds kDefaultReplyTimeout = 2h;
// Lines of the analyzer's own output are log lines; longer ones are cut.
constexpr std::size_t kMaxOutputLine = 64 * 1024;
// How often a forwarder looks whether the analyzer has ended, and how long it goes on
// forwarding after that: a process the analyzer started may hold its output open for longer.
constexpr auto kOutputCheckInterval = 1s;
constexpr auto kOutputDrainGrace = 2s;

// Process-wide state that detached threads (the worker, forwarders, the termination thread) may
// still touch while the process exits, so it is never destroyed.
template <class T>
class Immortal {
 public:
  Immortal() { ::new (static_cast<void*>(storage_)) T(); }
  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace

// The running analyzer: the child, the writing handle and the reading handle of its connection.
class AnalyzerServer {
 public:
  AnalyzerServer(std::shared_ptr<ChildProcess> child, UniqueFd writer, LineReader reader)
      : child_(std::move(child)), writer_(std::move(writer)), reader_(std::move(reader)) {}
  ~AnalyzerServer();
  AnalyzerServer(const AnalyzerServer&) = delete;
  AnalyzerServer& operator=(const AnalyzerServer&) = delete;

  void write(std::string_view bytes) { send_all(writer_.get(), bytes); }
  LineReader& reader() { return reader_; }

 private:
  // Shared with the termination thread at exit, which may outlive the slot's use of it.
  std::shared_ptr<ChildProcess> child_;
  UniqueFd writer_;
  LineReader reader_;
};

namespace {

struct ServerSlot {
  // Passed on the way to `mutex`; held throughout by a reservation, so that whoever releases
  // the slot cannot take it again ahead of the reservation.
  std::mutex gate;
  std::mutex mutex;
  std::unique_ptr<AnalyzerServer> server;
};

ServerSlot& analyzer_server_slot() {
  static Immortal<ServerSlot> slot;
  return slot.get();
}

// A further handle of the live server's connection, for interrupting a blocked read.
struct CancelSocketSlot {
  std::mutex mutex;
  UniqueFd socket;
};

CancelSocketSlot& cancel_socket_slot() {
  static Immortal<CancelSocketSlot> slot;
  return slot.get();
}

// The analyzer last started, from its start until it is killed or shut down. Read by the exit
// path without the server slot, which a running request may hold for minutes.
struct LiveServer {
  std::mutex mutex;
  std::shared_ptr<ChildProcess> child;
};

LiveServer& live_server() {
  static Immortal<LiveServer> live;
  return live.get();
}

std::shared_ptr<ChildProcess> exchange_live_server(std::shared_ptr<ChildProcess> child) {
  LiveServer& live = live_server();
  std::lock_guard lock(live.mutex);
  return std::exchange(live.child, std::move(child));
}

// Forgets the live server only when it is this one.
void clear_live_server(const ChildProcess& child) {
  LiveServer& live = live_server();
  std::lock_guard lock(live.mutex);
  if (live.child.get() == &child) live.child.reset();
}

std::atomic<std::int64_t> ready_timeout_ms{kDefaultReadyTimeout.count()};
std::atomic<std::int64_t> reply_timeout_ms{kDefaultReplyTimeout.count()};
// Set by the exit's shutdown; from then on no analyzer is started.
std::atomic<bool> g_exiting{false};

CoreError not_utf8() {
  return CoreError::io("stream did not contain valid UTF-8");
}

// The text without trailing white space; the leading indentation of tracebacks stays.
std::string_view trim_end(std::string_view text) {
  const std::string_view both = trim_unicode_white_space(text);
  if (both.empty()) return both;
  return text.substr(0, static_cast<std::size_t>(both.data() + both.size() - text.data()));
}

// Copies one output stream of the analyzer into the log until the stream ends, or a short
// while after the analyzer has ended. Bytes that are not UTF-8 are shown replaced rather than
// ending the copy: a reader that stopped would leave the analyzer blocked on a full pipe, or
// failing on a closed one.
void forward_server_output(LineReader reader, const std::string& label,
                           const std::shared_ptr<ChildProcess>& child) {
  const std::string prefix = "[analyzer " + label + "] ";
  std::optional<LineReader::Clock::time_point> stop_at;
  std::string line;
  try {
    for (;;) {
      const auto now = LineReader::Clock::now();
      if (!stop_at && child->has_ended()) stop_at = now + kOutputDrainGrace;
      const LineReader::Status status =
          reader.read_line(line, stop_at.value_or(now + kOutputCheckInterval));
      if (status == LineReader::Status::End) return;
      if (status == LineReader::Status::TimedOut) {
        if (stop_at && LineReader::Clock::now() >= *stop_at) return;
        continue;
      }
      const std::string_view text = trim_end(line);
      if (text.empty()) continue;
      log_info(prefix + utf8_lossy(text) + (status == LineReader::Status::TooLong ? " [cut]" : ""));
    }
  } catch (const CoreError&) {
    // A read error ends forwarding quietly.
  }
}

// The search path with the ffmpeg folder first. A folder holding ':' cannot be an entry, so the
// inherited PATH is kept unchanged then.
std::string analyzer_search_path(const fs::path& ffmpeg_dir) {
  const char* inherited = std::getenv("PATH");
  const std::string folder = ffmpeg_dir.string();
  if (inherited == nullptr) return folder;
  if (folder.find(':') != std::string::npos) return inherited;
  return folder + ":" + inherited;
}

ChildProcessSpec analyzer_process_spec() {
  const fs::path ffmpeg = vendor_ffmpeg_path();
  fs::path ffmpeg_dir = ffmpeg.parent_path();
  if (ffmpeg_dir.empty()) ffmpeg_dir = ".";
  const fs::path models = models_dir();
  ChildProcessSpec spec;
  spec.program = venv_python_path();
  spec.args = {(vendor_dir() / "analyzer" / "server.py").string()};
  spec.env = {
      {"PATH", analyzer_search_path(ffmpeg_dir)},
      {"TORCH_HOME", (models / "torch").string()},
      {"HF_HOME", (models / "huggingface").string()},
      {"FFMPEG_PATH", ffmpeg.string()},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONWARNINGS", "ignore"},
      {"PYTORCH_ENABLE_MPS_FALLBACK", "1"},
      {"PYTORCH_CUDA_ALLOC_CONF", "expandable_segments:True"},
      {"HF_HUB_DISABLE_SYMLINKS_WARNING", "1"},
      {"NLTK_DATA", (models / "nltk_data").string()},
      {"NEMO_CACHE_DIR", (models / "nemo").string()},
      {"ONNX_ASR_CACHE_DIR", (models / "onnx_asr").string()},
  };
  return spec;
}

// Until disarmed, a failed start stops the process it started and forgets it.
class StartGuard {
 public:
  explicit StartGuard(std::shared_ptr<ChildProcess> child) : child_(std::move(child)) {}
  ~StartGuard() {
    if (!child_) return;
    child_->signal(SIGKILL);
    child_->wait();
    clear_live_server(*child_);
  }
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;
  void disarm() { child_.reset(); }

 private:
  std::shared_ptr<ChildProcess> child_;
};

// "1 second", "90 seconds", "2 minutes": whole minutes when it is some, else whole seconds.
std::string duration_text(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds >= 60 && seconds % 60 == 0) {
    const auto minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

ReadyHandshake read_ready_line(LineReader& out) {
  const auto timeout = std::chrono::milliseconds(ready_timeout_ms.load());
  const auto deadline = LineReader::Clock::now() + timeout;
  std::string line;
  for (;;) {
    const LineReader::Status status = out.read_line(line, deadline);
    switch (status) {
      case LineReader::Status::TimedOut: {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
        throw CoreError::message("Analyzer server did not become ready within " +
                                 std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
      }
      case LineReader::Status::End:
        throw CoreError::message("Analyzer server exited before handshake");
      case LineReader::Status::TooLong:
        log_info("[analyzer stdout] " + utf8_lossy(line) + " [cut]");
        continue;
      case LineReader::Status::Line:
        break;
    }
    if (!is_valid_utf8(line)) throw not_utf8();
    const std::string_view trimmed = trim_unicode_white_space(line);
    if (trimmed.empty()) continue;
    std::optional<json::Value> value;
    try {
      value = json::parse(trimmed);
    } catch (const json::Error&) {
    }
    const json::Value* event = value ? value->find("event") : nullptr;
    if (event != nullptr && event->is_string() && event->as_string() == "ready") {
      try {
        return json::decode_value(*value, decode_ready_handshake);
      } catch (const json::Error& error) {
        throw CoreError::message(std::string("Malformed ready handshake: ") + error.what());
      }
    }
    log_info("[analyzer stdout] " + std::string(trimmed));
  }
}

void say_hello(AnalyzerServer& server, const std::string& token) {
  std::string hello;
  try {
    hello = json::encode_text([&](json::Encoder& out) { encode_hello(out, token); });
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  hello.push_back('\n');
  server.write(hello);

  std::string line;
  switch (server.reader().read_line(line, LineReader::Clock::now() + kHandshakeIoTimeout)) {
    case LineReader::Status::End:
      throw CoreError::message("Analyzer server closed connection during handshake");
    case LineReader::Status::TimedOut:
      throw CoreError::io(std::error_code(ETIMEDOUT, std::system_category()));
    case LineReader::Status::TooLong:
      throw CoreError::message("Analyzer auth failed: a reply of more than " +
                               std::to_string(LineReader::kDefaultMaxLine) + " bytes");
    case LineReader::Status::Line:
      break;
  }
  if (!is_valid_utf8(line)) throw not_utf8();
  const std::string trimmed(trim_unicode_white_space(line));
  json::Value reply;
  try {
    reply = json::parse(trimmed);
  } catch (const json::Error& error) {
    throw CoreError::json(error);
  }
  const json::Value* type = reply.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "hello_ack") {
    throw CoreError::message("Analyzer auth failed: " + trimmed);
  }
}

void start_forwarder(LineReader reader, std::string label, std::shared_ptr<ChildProcess> child) {
  try {
    std::thread(forward_server_output, std::move(reader), std::move(label), std::move(child))
        .detach();
  } catch (const std::system_error& error) {
    // Nobody would drain the pipe, and the analyzer would block once it is full.
    throw CoreError::io(error);
  }
}

std::unique_ptr<AnalyzerServer> spawn_analyzer_server() {
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::spawn(analyzer_process_spec());
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to start analyzer server: ") + error.what());
  }
  StartGuard guard(child);
  exchange_live_server(child);
  log_info("[analyzer] Server process spawned (pid=" + std::to_string(child->pid()) + ")");
  // Standard error is drained from the start: an interpreter that says much while loading would
  // otherwise block on the full pipe before its ready line, and the report of one that fails to
  // load would be lost.
  start_forwarder(LineReader(child->take_stderr(), kMaxOutputLine), "stderr", child);

  LineReader out(child->take_stdout(), kMaxOutputLine);
  const ReadyHandshake ready = read_ready_line(out);
  if (ready.device) {
    log_info("[analyzer] Handshake ok: device=" + *ready.device +
             " port=" + std::to_string(ready.port));
  } else {
    log_info("[analyzer] Handshake ok: port=" + std::to_string(ready.port));
  }

  UniqueFd socket;
  try {
    socket = connect_loopback(ready.port, kConnectTimeout);
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to connect to analyzer server: ") + error.what());
  }
  set_no_delay(socket.get());
  set_io_timeouts(socket.get(), kHandshakeIoTimeout);
  UniqueFd writer;
  try {
    writer = duplicate_handle(socket.get());
  } catch (const CoreError& error) {
    throw CoreError::message(std::string("Failed to clone analyzer socket: ") + error.what());
  }
  const int socket_fd = socket.get();
  auto server =
      std::make_unique<AnalyzerServer>(child, std::move(writer), LineReader(std::move(socket)));
  say_hello(*server, ready.token);
  set_io_timeouts(socket_fd, std::nullopt);

  UniqueFd cancel_handle = duplicate_handle(socket_fd);
  {
    CancelSocketSlot& slot = cancel_socket_slot();
    std::lock_guard lock(slot.mutex);
    slot.socket = std::move(cancel_handle);
  }

  start_forwarder(std::move(out), "stdout", child);
  guard.disarm();
  return server;
}

// Asks the analyzer to end, then makes sure it does; the process may exit before this ends.
void terminate_analyzer_pid(const std::shared_ptr<ChildProcess>& child) {
  child->signal(SIGTERM);
  std::this_thread::sleep_for(kTerminateGrace);
  child->signal(SIGKILL);
}

}  // namespace

AnalyzerServer::~AnalyzerServer() {
  log_info("[analyzer] Killing server process (pid=" + std::to_string(child_->pid()) + ")");
  clear_live_server(*child_);
  {
    CancelSocketSlot& slot = cancel_socket_slot();
    std::lock_guard lock(slot.mutex);
    slot.socket.reset();
  }
  try {
    const UniqueFd handle = duplicate_handle(reader_.fd());
    shutdown_both(handle.get());
  } catch (const CoreError&) {
  }
  child_->signal(SIGKILL);
  child_->wait();
}

AnalyzerSlotLock::AnalyzerSlotLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
AnalyzerSlotLock::AnalyzerSlotLock(std::unique_lock<std::mutex> gate,
                                   std::unique_lock<std::mutex> lock)
    : gate_(std::move(gate)), lock_(std::move(lock)) {}
AnalyzerSlotLock::AnalyzerSlotLock(AnalyzerSlotLock&&) noexcept = default;
AnalyzerSlotLock& AnalyzerSlotLock::operator=(AnalyzerSlotLock&&) noexcept = default;
AnalyzerSlotLock::~AnalyzerSlotLock() = default;

AnalyzerServer& AnalyzerSlotLock::ensure_server() {
  ServerSlot& slot = analyzer_server_slot();
  // A retry after the exit's shutdown must not leave a new analyzer running behind the app.
  if (!slot.server && g_exiting.load()) {
    throw CoreError::message("the application is closing");
  }
  if (!slot.server) slot.server = spawn_analyzer_server();
  return *slot.server;
}

bool AnalyzerSlotLock::has_server() const {
  return analyzer_server_slot().server != nullptr;
}

void AnalyzerSlotLock::clear() {
  analyzer_server_slot().server.reset();
}

AnalyzerSlotLock lock_analyzer_server_slot() {
  ServerSlot& slot = analyzer_server_slot();
  { const std::lock_guard gate(slot.gate); }
  return AnalyzerSlotLock(std::unique_lock(slot.mutex));
}

AnalyzerSlotLock reserve_analyzer_server_slot(const std::function<void()>& once_first) {
  ServerSlot& slot = analyzer_server_slot();
  std::unique_lock gate(slot.gate);
  if (once_first) once_first();
  std::unique_lock lock(slot.mutex);
  return AnalyzerSlotLock(std::move(gate), std::move(lock));
}

AnalyzeOutcome send_analyze_request(AnalyzerServer& server, std::string_view request_line,
                                    const AnalyzeCancelCheck& cancelled,
                                    const AnalyzeProgressSink& progress) {
  const auto is_cancelled = [&] { return cancelled && cancelled(); };
  std::string request(request_line);
  request.push_back('\n');
  server.write(request);

  const auto silence = std::chrono::milliseconds(reply_timeout_ms.load());
  std::string line;
  for (;;) {
    if (is_cancelled()) return {AnalyzeOutcome::Kind::Cancelled, {}};
    const LineReader::Status status =
        server.reader().read_line(line, LineReader::Clock::now() + silence);
    if (status == LineReader::Status::End) {
      throw CoreError::message("Server closed connection unexpectedly");
    }
    if (status == LineReader::Status::TimedOut) {
      throw CoreError::message("Analyzer server sent nothing for " + duration_text(silence));
    }
    if (status == LineReader::Status::TooLong) {
      log_warn("[analyzer] Skipping a reply line of more than " +
               std::to_string(LineReader::kDefaultMaxLine) + " bytes");
      continue;
    }
    if (!is_valid_utf8(line)) throw not_utf8();
    if (is_cancelled()) return {AnalyzeOutcome::Kind::Cancelled, {}};
    const std::string trimmed(trim_unicode_white_space(line));
    if (trimmed.empty()) continue;

    ServerEvent event;
    try {
      event = read_server_event(trimmed);
    } catch (const json::Error& error) {
      log_warn(std::string("[analyzer] Skipping unparseable event: ") + error.what() +
               "; line=" + trimmed);
      continue;
    }
    switch (event.type) {
      case ServerEvent::Type::Progress:
        if (!event.msg.empty()) {
          log_info("[analyzer] progress " + std::to_string(event.pct) + "% " + event.msg);
        }
        if (progress) progress(event.pct);
        break;
      case ServerEvent::Type::Done:
        return {AnalyzeOutcome::Kind::Done, {}};
      case ServerEvent::Type::Error:
        if (event.kind == "oom") return {AnalyzeOutcome::Kind::OutOfMemory, {}};
        return {AnalyzeOutcome::Kind::Failed, event.msg.empty() ? "Unknown error" : event.msg};
      case ServerEvent::Type::Unknown:
        log_warn("[analyzer] Ignoring unknown event: " + trimmed);
        break;
    }
  }
}

void interrupt_analyzer_request() {
  CancelSocketSlot& slot = cancel_socket_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.socket) shutdown_both(slot.socket.get());
}

void reopen_analyzer_server() {
  g_exiting.store(false);
}

void shutdown_analyzer_server() {
  g_exiting.store(true);
  std::shared_ptr<ChildProcess> child = exchange_live_server(nullptr);
  if (!child) return;
  log_info("[analyzer] Graceful shutdown of server (pid=" + std::to_string(child->pid()) + ")");
  {
    ServerSlot& slot = analyzer_server_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    // A running request holds the slot: a quit line now would land in the middle of it.
    if (lock.owns_lock() && slot.server) {
      try {
        slot.server->write(kQuitLine);
      } catch (const CoreError&) {
      }
    }
  }
  try {
    std::thread(terminate_analyzer_pid, child).detach();
  } catch (const std::system_error&) {
    // Without a thread the grace period cannot be waited out; asking it to end is what is left.
    child->signal(SIGTERM);
  }
}

void set_analyzer_ready_timeout(std::chrono::milliseconds timeout) {
  ready_timeout_ms.store(timeout.count());
}

std::chrono::milliseconds analyzer_reply_timeout() {
  return std::chrono::milliseconds(reply_timeout_ms.load());
}

void set_analyzer_reply_timeout(std::chrono::milliseconds timeout) {
  reply_timeout_ms.store(timeout.count());
}

}  // namespace quill::core
