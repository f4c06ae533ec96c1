/*
 * Sends HTTP/1.1 requests through libcurl and lets the caller pull the answer's body piece by
 * piece. HttpAgent::send takes a Slot from the ConnectionPool, wraps it in an Exchange and waits
 * for the final head; it then throws for a status of 400 or more, follows a redirect with a fresh
 * Exchange, or returns an HttpAgentResponse that owns the Exchange. libcurl's callbacks run inside
 * pump and leave status, headers and body bytes in the Exchange, which read drains. A response
 * read to its end gives its Slot back when destroyed. save_body writes a body to a temporary file
 * and renames it at the end.
 */
#include "media_http/http_agent.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <variant>

#include "core_error/core_error.hpp"
#include "net/curl_handle.hpp"
#include "platform/held_temporary.hpp"
#include "platform/unique_fd.hpp"
#include "url/whatwg_url.hpp"

namespace quill::core {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Body bytes held for the reader before the transfer is paused: the server is then held back
// by TCP instead of filling memory.
constexpr std::size_t kHighWater = 256 * 1024;
// Idle connections kept per agent.
constexpr std::size_t kIdleConnections = 4;
// Longest single wait inside libcurl, so that our own deadlines are checked at least this often.
constexpr milliseconds kLongestPoll{1000};

// Throws when libcurl refuses an option, so that no request goes out with, say, its protocol list
// silently unset. The value must already have the type libcurl reads for that option, hence the
// casts at the call sites.
void set(CURL* curl, CURLoption option, auto value) {
  if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) {
    throw CoreError::message(curl_easy_strerror(rc));
  }
}

// Whole seconds print as seconds, the rest as milliseconds: 30000 gives "30 s", 1500 gives "1500
// ms".
std::string duration_text(milliseconds duration) {
  const auto ms = duration.count();
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The standard reason phrase of the status, or none for a code without one. Beast also names
// three codes of nginx's that no standard defines; those stay bare numbers.
std::string_view reason_phrase(long status) {
  namespace http = boost::beast::http;
  // The range check has to precede the cast below, which would turn a negative status into a huge
  // number.
  if (status < 0 || status > 999 || status == 444 || status == 499 || status == 599) return {};
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  if (known == http::status::unknown) return {};
  return http::obsolete_reason(known);
}

CoreError status_error(long status) {
  std::string text = "HTTP status " + std::to_string(status);
  if (const std::string_view reason = reason_phrase(status); !reason.empty()) {
    text += ' ';
    text += reason;
  }
  return CoreError::message(std::move(text));
}

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// walks `b` for as long as `a` lasts.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// CR and LF are stripped at the back only, where a header line from libcurl carries its line end;
// the blank line that closes a head thus becomes empty.
std::string_view trim_ows(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The parts of a URL that make its origin; none for a URL that is not http(s).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Reads an address with the URL parser every other part of the program uses (scheme lower-cased,
// host parsed), so that what is checked here is what is requested: the URL handed to libcurl is
// the parser's serialisation. None for anything that is not an absolute http(s) URL with a host.
std::optional<Origin> read_target(std::string& url) {
  std::variant<WhatwgUrl, UrlError> parsed = parse_whatwg_url(url);
  WhatwgUrl* read = std::get_if<WhatwgUrl>(&parsed);
  if (read == nullptr || (read->scheme != "http" && read->scheme != "https")) return std::nullopt;
  if (!read->host || read->host->empty()) return std::nullopt;
  // A missing port becomes the scheme's default, so an address with ":443" spelled out and one
  // without it are the same https origin.
  const std::string port =
      read->port ? std::to_string(*read->port) : (read->scheme == "https" ? "443" : "80");
  // Rewritten only after all checks have passed.
  url = read->href();
  return Origin{read->scheme, *read->host, port};
}

}  // namespace

namespace agent_detail {

// A multi handle with its easy handle. The multi handle keeps the connection cache, so a slot
// given back after a complete answer carries its open connection to the next request.
struct Slot {
  struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  static std::unique_ptr<Slot> create() {
    CurlHandle easy = CurlHandle::create();  // sets libcurl up before the multi handle
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!multi) throw CoreError::message("could not create an HTTP client");
    return std::unique_ptr<Slot>(new Slot{std::move(multi), std::move(easy)});
  }

  // The multi handle goes last: it holds the connections that the easy handle used.
  std::unique_ptr<CURLM, MultiFree> multi;
  CurlHandle easy;
};

// Idle slots behind a mutex, shared by an agent and its responses. The slot given back last is
// taken first, so its connection has been idle the shortest.
class ConnectionPool {
 public:
  std::unique_ptr<Slot> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Slot> slot = std::move(idle_.back());
        idle_.pop_back();
        return slot;
      }
    }
    // Created outside the lock, so that setting up handles does not hold up other threads.
    return Slot::create();
  }
  void give(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mutex_);
    // A slot beyond the limit is not kept: it is destroyed with the parameter, and its connections
    // close.
    if (idle_.size() < kIdleConnections) idle_.push_back(std::move(slot));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

// One request on one slot: the transfer driven through the multi handle, so that the caller
// pulls the body as it needs it.
class Exchange {
 public:
  Exchange(std::unique_ptr<Slot> slot, const HttpAgentOptions& options)
      : slot_(std::move(slot)), options_(options) {}

  // libcurl holds raw pointers to this object and to its buffers, so it must stay at one address.
  // Deleting the copies also rules out moves; owners pass it around in a unique_ptr.
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  ~Exchange() {
    if (added_) curl_multi_remove_handle(slot_->multi.get(), slot_->easy.get());
  }

  // `plain` tells whether the URL, as the parser read it, is plain http.
  void start(const HttpAgentRequest& request, bool with_credentials, bool plain) {
    CURL* curl = slot_->easy.get();
    // A pooled handle still carries the previous request's options, among them pointers into an
    // Exchange that is gone. The reset clears them but leaves the open connections, which the
    // multi handle keeps.
    curl_easy_reset(curl);
    plain_ = plain;
    std::vector<std::string> lines;
    bool content_type = false;
    for (const HttpAgentHeader& header : request.headers) {
      // Credential headers are left out while the request goes to another origin than the first;
      // send decides this for each hop.
      if (header.credential && !with_credentials) continue;
      // The lengths are given because NUL is among the characters searched for, and a plain
      // literal would end at it. A line break would start another header, and a colon in a name
      // would move the split between name and value.
      if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
          header.name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) {
        throw CoreError::message("a request header holds a line break");
      }
      content_type = content_type || equals_ignoring_case(header.name, "Content-Type");
      lines.push_back(header.name + ": " + header.value);
    }
    if (request.method == "POST") {
      if (!content_type) lines.emplace_back("Content-Type:");  // no form type for a bare body
      // A name with nothing after its colon makes libcurl leave out the header it would add
      // itself. Without Expect, the body is sent without waiting for a "100 Continue".
      lines.emplace_back("Expect:");
    }
    // Held in a member because libcurl does not copy the list and reads it while the transfer
    // runs.
    headers_ = CurlHeaderList::create(lines);

    set(curl, CURLOPT_ERRORBUFFER, error_);
    set(curl, CURLOPT_URL, request.url.c_str());
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, to decide about the credentials
    set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeouts.connect.count()));
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (plain) {
      // Plain http never goes through a proxy, whatever the environment names (desktop sessions
      // export the system's proxy as http_proxy and ALL_PROXY): through one, the server judged
      // would be the proxy and the credentials would cross every network to it in clear. The
      // address is judged before the socket connects, so a refused server gets no packet.
      set(curl, CURLOPT_PROXY, "");
      set(curl, CURLOPT_OPENSOCKETFUNCTION, &Exchange::on_open_socket);
      set(curl, CURLOPT_OPENSOCKETDATA, this);
    }
    // The given file replaces the default certificates: clearing CAPATH keeps libcurl's built-in
    // directory from adding to them.
    if (options_.ca_file) {
      set(curl, CURLOPT_CAINFO, options_.ca_file->c_str());
      set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (headers_.get() != nullptr) set(curl, CURLOPT_HTTPHEADER, headers_.get());
    if (request.method == "POST") {
      // POSTFIELDS stores only the pointer, so the body has to live as long as the transfer. The
      // explicit size lets it hold NUL bytes, and a missing body is sent as an empty one.
      body_ = request.body.value_or(std::string());
      set(curl, CURLOPT_POST, 1L);
      set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      set(curl, CURLOPT_POSTFIELDS, body_.data());
    } else if (request.method != "GET") {
      throw CoreError::message("unsupported request method");
    }
    set(curl, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
    set(curl, CURLOPT_HEADERDATA, this);
    set(curl, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
    set(curl, CURLOPT_WRITEDATA, this);
    set(curl, CURLOPT_PREREQFUNCTION, &Exchange::on_request_ready);
    set(curl, CURLOPT_PREREQDATA, this);

    if (curl_multi_add_handle(slot_->multi.get(), curl) != CURLM_OK) {
      throw CoreError::message("could not start the request");
    }
    added_ = true;
  }

  // Drives the transfer until the final answer's head has arrived; throws its failure.
  void wait_for_head() {
    const Clock::time_point waiting = Clock::now();
    while (!head_done_ && !finished_) pump(waiting, std::nullopt);
    // A transfer can end before any final head, for instance when the connection is refused; there
    // is then no status to judge.
    if (!head_done_) fail_finished();
  }

  // Blocks until there is at least one byte, the end or a failure, and pumps only while the buffer
  // has nothing unread. A return of 0 means that the body ended well, so `out` must not be empty.
  // Bytes that arrived before a failure are handed out first; the failure is thrown by the call
  // that finds the buffer drained.
  std::size_t read(std::span<std::byte> out, std::optional<Clock::time_point> deadline) {
    const Clock::time_point waiting = Clock::now();
    while (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
      if (finished_) {
        if (result_ != CURLE_OK) fail_finished();
        return 0;
      }
      pump(waiting, deadline);
    }
    const std::size_t count = std::min(out.size(), buffer_.size() - offset_);
    std::memcpy(out.data(), buffer_.data() + offset_, count);
    offset_ += count;
    return count;
  }

  long status() const noexcept { return status_; }
  milliseconds body_time() const noexcept { return options_.timeouts.body; }
  const std::vector<std::pair<std::string, std::string>>& headers() const noexcept {
    return header_lines_;
  }
  // libcurl resolves a relative Location against the request's URL, so the result is absolute. The
  // text belongs to the easy handle, hence the copy.
  std::optional<std::string> redirect_url() const {
    char* url = nullptr;
    if (curl_easy_getinfo(slot_->easy.get(), CURLINFO_REDIRECT_URL, &url) != CURLE_OK ||
        url == nullptr) {
      return std::nullopt;
    }
    return std::string(url);
  }

  // The slot with its connection when the answer was read to its end without a failure.
  std::unique_ptr<Slot> reusable_slot() {
    // finished_ is set only once pump has seen the end of the transfer. A caller that stops before
    // the read that returns 0 may therefore lose the connection for reuse, even if it has all the
    // bytes it wanted.
    if (!finished_ || result_ != CURLE_OK || offset_ != buffer_.size()) return nullptr;
    // Detached before the move, since both handles are reached through slot_. Clearing added_
    // keeps the destructor from touching the slot that has left.
    curl_multi_remove_handle(slot_->multi.get(), slot_->easy.get());
    added_ = false;
    return std::move(slot_);
  }

 private:
  // Called once for each header line. A status line starts a new head and wipes the one before:
  // after a 100 head and then a 200 head, status_ is 200 and only the second head's lines remain.
  // Returning anything but the byte count would abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    self->last_byte_ = Clock::now();
    if (self->head_done_) return bytes;  // trailers
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      self->header_lines_.clear();
      self->status_ = 0;
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        long status = 0;
        std::size_t i = space + 1;
        // Stops once the number reaches 1000, so a long run of digits cannot overflow: "20000" is
        // read as 2000.
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i) {
          status = status * 10 + (line[i] - '0');
        }
        self->status_ = status;
      }
    } else if (trim_ows(line).empty()) {
      if (self->status_ >= 200) self->head_done_ = true;  // 1xx heads come before the answer's
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Repeated names stay separate entries in the order they arrived; HttpAgentResponse::header
      // returns the first.
      self->header_lines_.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                       std::string(trim_ows(line.substr(colon + 1))));
    }
    return bytes;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    // The chunk is refused whole, and libcurl delivers it again after pump has resumed the
    // transfer. Since the check comes before the append, the buffer can pass the mark by one
    // chunk: with 262143 unread bytes, the next chunk is still taken.
    if (self->buffer_.size() - self->offset_ >= kHighWater) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->last_byte_ = Clock::now();
    self->buffer_.append(data, bytes);
    return bytes;
  }

  // Opens the socket of a plain-http connection once the server's own address is known (no proxy
  // stands between), or refuses it.
  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Exchange*>(user);
    if (self->options_.plain_http == PlainHttp::LocalOnly &&
        !self->options_.is_local_address(address_text(*address))) {
      // libcurl would report only a failed connection; the flag lets fail_finished name the real
      // reason.
      self->refused_plain_ = true;
      return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps the connection from being inherited by programs that this process
    // starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // The numeric text that is_local_address judges; empty for a family other than IPv4 and IPv6.
  static std::string address_text(const curl_sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = nullptr;
    if (address.family == AF_INET) {
      bytes = &reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_addr;
    } else if (address.family == AF_INET6) {
      bytes = &reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_addr;
    }
    if (bytes == nullptr || ::inet_ntop(address.family, bytes, text, sizeof text) == nullptr) {
      return {};
    }
    return text;
  }

  // libcurl calls this when the connection is ready but the request is still unsent. It also runs
  // for a connection reused from the pool, for which on_open_socket is not called, so the address
  // is judged here too before any credentials leave.
  static int on_request_ready(void* user, char* peer_address, char*, int, int) {
    auto* self = static_cast<Exchange*>(user);
    if (self->plain_ && self->options_.plain_http == PlainHttp::LocalOnly &&
        !self->options_.is_local_address(peer_address != nullptr ? peer_address : "")) {
      self->refused_plain_ = true;
      return CURL_PREREQFUNC_ABORT;
    }
    // The head and stall limits count from here; name lookup, connecting and the TLS handshake
    // fall under the connect timeout instead.
    self->sent_ = true;
    self->sent_at_ = self->last_byte_ = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // The refusal is checked first because libcurl's own text would not explain it. CURLE_OK gets
  // here only from wait_for_head, when the transfer ended without a complete final head. Otherwise
  // the detailed error buffer is preferred to the general text for the code.
  [[noreturn]] void fail_finished() const {
    if (refused_plain_) {
      throw CoreError::message(
          "plain http is only used toward a server on this computer or the local network; use "
          "https");
    }
    if (result_ == CURLE_OK) throw CoreError::message("the server closed the connection");
    throw CoreError::message(error_[0] != '\0' ? error_ : curl_easy_strerror(result_));
  }

  // One round: lets libcurl work, then waits for the connection, a libcurl timer or the nearest
  // of our deadlines. Throws when one of those deadlines has passed.
  void pump(Clock::time_point waiting, std::optional<Clock::time_point> deadline) {
    CURL* curl = slot_->easy.get();
    if (paused_) {
      // Cleared before the call, since resuming can run on_body at once, and that may pause the
      // transfer again.
      paused_ = false;
      curl_easy_pause(curl, CURLPAUSE_CONT);
    }
    int running = 0;
    if (const CURLMcode rc = curl_multi_perform(slot_->multi.get(), &running); rc != CURLM_OK) {
      throw CoreError::message(curl_multi_strerror(rc));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(slot_->multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
    // Returns without waiting when there is news: the end, a head just completed, or unread bytes.
    // head_seen_ makes the head count only once; testing head_done_ alone would make every later
    // round skip the wait and turn the loop in read into a busy one.
    if (finished_ || head_done_ != head_seen_ || buffer_.size() > offset_) {
      head_seen_ = head_done_;
      return;
    }

    const Clock::time_point now = Clock::now();
    milliseconds wait = kLongestPoll;
    // Throws when the moment has passed, else shortens the wait to it. Rounding up matters: with
    // 0.4 ms left, rounding down would give waits of 0 and spin until the deadline.
    const auto limit = [&](Clock::time_point at, const std::string& failure) {
      if (now >= at) throw CoreError::message(failure);
      wait = std::min(wait, std::chrono::ceil<milliseconds>(at - now));
    };
    if (sent_) {
      const HttpAgentTimeouts& timeouts = options_.timeouts;
      if (!head_done_ && timeouts.head) {
        limit(sent_at_ + *timeouts.head,
              "the server did not answer within " + duration_text(*timeouts.head));
      }
      // Counts from the later of the last byte and the start of this wait, so a slow reader is not
      // mistaken for a stalled server. With a stall time of 30 s, a last byte at 0 s and a read
      // begun at 60 s, the limit falls at 90 s.
      limit(std::max(last_byte_, waiting) + timeouts.stall,
            "the server sent nothing for " + duration_text(timeouts.stall));
    }
    if (deadline) {
      limit(*deadline, "the answer took longer than " + duration_text(options_.timeouts.body));
    }
    // Returns early on socket activity or when a libcurl timer is due; the callers loop, so waking
    // early does no harm.
    curl_multi_poll(slot_->multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  std::unique_ptr<Slot> slot_;
  const HttpAgentOptions options_;  // a copy: the answer may outlive its agent
  CurlHeaderList headers_ = CurlHeaderList::create({});
  std::string body_;
  char error_[CURL_ERROR_SIZE] = {};
  // True while the easy handle is attached to the multi handle.
  bool added_ = false;
  bool plain_ = false;
  bool refused_plain_ = false;
  bool sent_ = false;
  bool head_done_ = false;
  bool head_seen_ = false;
  bool finished_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  // Meaningful only once sent_ is true.
  Clock::time_point sent_at_{};
  Clock::time_point last_byte_{};
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> header_lines_;
  std::string buffer_;
  // The bytes of buffer_ before this position have been read already; it never passes the buffer's
  // size.
  std::size_t offset_ = 0;
};

}  // namespace agent_detail

std::optional<std::uint64_t> parse_content_length(std::string_view text) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: 18446744073709551615 is accepted, while
    // 18446744073709551616 is refused at its last digit.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

// Sharing the pool lets a response give its slot back even after the agent is gone.
HttpAgentResponse::HttpAgentResponse(std::unique_ptr<agent_detail::Exchange> exchange,
                                     std::shared_ptr<agent_detail::ConnectionPool> pool)
    : exchange_(std::move(exchange)), pool_(std::move(pool)) {}

HttpAgentResponse::HttpAgentResponse(HttpAgentResponse&&) noexcept = default;
HttpAgentResponse& HttpAgentResponse::operator=(HttpAgentResponse&&) noexcept = default;

HttpAgentResponse::~HttpAgentResponse() {
  // A moved-from response has no exchange and nothing to give back. When the slot is not reusable,
  // its connection closes with the Exchange.
  if (!exchange_ || !pool_) return;
  if (std::unique_ptr<agent_detail::Slot> slot = exchange_->reusable_slot())
    pool_->give(std::move(slot));
}

std::uint16_t HttpAgentResponse::status() const noexcept {
  // The cast loses nothing: send returns a response only for a status from 200 to 399.
  return static_cast<std::uint16_t>(exchange_->status());
}

// The view points into the Exchange's stored lines and must not outlive the response.
std::optional<std::string_view> HttpAgentResponse::header(std::string_view name) const {
  for (const auto& [key, value] : exchange_->headers()) {
    if (equals_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> HttpAgentResponse::text_header(std::string_view name) const {
  const std::optional<std::string_view> value = header(name);
  if (!value) return std::nullopt;
  for (const char c : *value) {
    // Bytes from 0x80 up are refused whether char is signed (then they are below ' ') or unsigned
    // (then they are above '~').
    if (c != '\t' && (c < ' ' || c > '~')) return std::nullopt;
  }
  return std::string(*value);
}

// None for a missing length as well as for an unreadable one, so callers treat both as not
// announced.
std::optional<std::uint64_t> HttpAgentResponse::content_length() const {
  const std::optional<std::string> value = text_header("content-length");
  return value ? parse_content_length(*value) : std::nullopt;
}

// Has no limit on the total time: a long download may go on while the server keeps within the
// stall time.
std::size_t HttpAgentResponse::read(std::span<std::byte> buffer) {
  return exchange_->read(buffer, std::nullopt);
}

std::string HttpAgentResponse::read_all(std::optional<std::size_t> limit) {
  const auto over = [&] {
    return CoreError::message("the answer is larger than " + std::to_string(*limit) + " bytes");
  };
  if (limit) {
    // An announced excess fails before any of the body is read; the check in the loop covers
    // answers that announce no length.
    if (const auto announced = content_length(); announced && *announced > *limit) throw over();
  }
  // One moment for the whole body: unlike the stall limit, it does not move when bytes arrive.
  const Clock::time_point deadline = Clock::now() + exchange_->body_time();
  std::string body;
  std::byte chunk[64 * 1024];
  for (;;) {
    const std::size_t got = exchange_->read(chunk, deadline);
    if (got == 0) return body;
    // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 100 and
    // 90 bytes held, 10 more are taken and 11 throw.
    if (limit && got > *limit - body.size()) throw over();
    body.append(reinterpret_cast<const char*>(chunk), got);
  }
}

HttpAgent::HttpAgent(HttpAgentOptions options)
    : options_(std::move(options)), pool_(std::make_shared<agent_detail::ConnectionPool>()) {}

HttpAgentResponse HttpAgent::send(HttpAgentRequest request) const {
  std::optional<Origin> origin = read_target(request.url);
  if (!origin) throw CoreError::message("the server address is not an http or https URL");
  // Credentials are tied to the first origin, not to the previous hop: a redirect back to it from
  // another server gets them again.
  const Origin first = *origin;
  for (long redirects = 0;; ++redirects) {
    // Each hop has its own Exchange. That of a followed redirect is dropped with its connection at
    // the end of the round, as only a returned response gives its slot back.
    auto exchange = std::make_unique<agent_detail::Exchange>(pool_->take(), options_);
    exchange->start(request, *origin == first, origin->scheme == "http");
    exchange->wait_for_head();
    const long status = exchange->status();
    // These statuses have error types of their own, so that callers can tell them from other
    // failures.
    if (status == 401) throw RefusedCredential(status_error(status));
    if (status == 404 || status == 410) throw NotFoundAnswer(status_error(status));
    if (status >= 400) throw status_error(status);
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect without a target is handed to the caller as the answer, as is any other 3xx
    // status such as 304.
    std::optional<std::string> target = redirect ? exchange->redirect_url() : std::nullopt;
    if (!target) return HttpAgentResponse(std::move(exchange), pool_);

    // With a maximum of 2, two redirects are followed and the third throws; with 0, the first one
    // does.
    if (redirects >= options_.max_redirects) {
      throw CoreError::message("more than " + std::to_string(options_.max_redirects) +
                               " redirects");
    }
    origin = read_target(*target);
    if (!origin) throw CoreError::message("redirected to an address that is not http or https");
    // A change from http to https on the same host counts as another server too, since the scheme
    // is part of the origin.
    if (options_.same_origin_redirects_only && *origin != first) {
      throw CoreError::message("redirected to another server");
    }
    request.url = std::move(*target);
    // The request becomes a GET without a body after a 303, and after a 301 or 302 that answers a
    // POST. A 307 or 308 repeats the method and body unchanged.
    if (status == 303 || (request.method == "POST" && (status == 301 || status == 302))) {
      request.method = "GET";
      request.body.reset();
    }
  }
}

// Keeps the type of `cause` while replacing its text, so that a handler further up can still catch
// a refused credential or a missing resource by type.
void throw_keeping_refusal(const CoreError& cause, CoreError wrapped) {
  if (dynamic_cast<const RefusedCredential*>(&cause) != nullptr) {
    throw RefusedCredential(std::move(wrapped));
  }
  if (dynamic_cast<const NotFoundAnswer*>(&cause) != nullptr) {
    throw NotFoundAnswer(std::move(wrapped));
  }
  throw std::move(wrapped);
}

void create_parent_folder(const std::filesystem::path& destination) {
  const std::filesystem::path parent = destination.parent_path();
  // A bare file name has no parent part, so there is no folder to create.
  if (parent.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) throw CoreError::io(ec);
}

// The temporary is made in the destination's own folder, so the final rename stays within one file
// system. Until that rename the destination is not touched, whatever fails before it.
std::uint64_t save_body(HttpAgentResponse& response, const std::filesystem::path& destination) {
  HeldTemporary temporary = HeldTemporary::create_unique(
      destination.parent_path(), destination.stem().string() + ".", ".part");
  const std::optional<std::uint64_t> announced = response.content_length();
  std::uint64_t received = 0;
  std::byte chunk[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    try {
      got = response.read(chunk);
    } catch (const CoreError& error) {
      // Transfer failures are rethrown as I/O errors with the same text, the kind that a failed
      // write gives.
      throw CoreError::io(std::string(error.what()));
    }
    if (got == 0) break;
    received += got;
    // write may take only part of the chunk; the loop continues after the bytes taken, and repeats
    // a call that a signal interrupted.
    for (std::size_t written = 0; written < got;) {
      const ssize_t n = ::write(temporary.fd(), chunk + written, got - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno, so EIO stands in for it.
        throw CoreError::io(std::error_code(n < 0 ? errno : EIO, std::system_category()));
      }
      written += static_cast<std::size_t>(n);
    }
  }
  // A body that ended early is never taken for the whole file.
  if (announced && received != *announced) {
    throw CoreError::io("the server sent " + std::to_string(received) + " of " +
                        std::to_string(*announced) + " bytes");
  }
  temporary.rename_to(destination);
  return received;
}

// The "." and ".part" must match what save_body passes to create_unique, or leftover downloads are
// no longer recognised.
bool is_download_temporary(std::string_view name) {
  return is_unique_temporary_name(name, ".", ".part", 1);
}

void remove_stale_downloads(const std::filesystem::path& folder) {
  remove_stale_temporaries(folder, is_download_temporary);
}

}  // namespace quill::core
