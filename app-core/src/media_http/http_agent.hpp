#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_error/core_error.hpp"
#include "media_http/url_text.hpp"

namespace quill::core {

// How long an exchange may wait. The connect time-out bounds the TCP and TLS set-up; the rest
// count from the moment the request is sent.
struct HttpAgentTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // Until the status line and every header have arrived; none waits as long as bytes keep coming.
  std::optional<std::chrono::milliseconds> head;
  // Longest time without a byte from the server while the reader waits for one (head or body), so
  // that a server that stops sending cannot hold a reader for ever. A reader that does not ask
  // for more (a paused player) is never timed out by it.
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  // Limit for reading a whole body into memory (read_all); streams and downloads have none.
  std::chrono::milliseconds body = std::chrono::minutes(5);
};

// Where plain http may go. A credential over plain http is readable by everyone on the way, so
// by default only servers on this machine or the local network are spoken to without TLS. Either
// way plain http goes to the server directly, never through a proxy the environment names; https
// may take that proxy (the tunnel keeps TLS end to end).
enum class PlainHttp : std::uint8_t { LocalOnly, Anywhere };

struct HttpAgentOptions {
  HttpAgentTimeouts timeouts;
  // Redirects followed before the request fails.
  long max_redirects = 10;
  // Follows only redirects that stay on the first request's origin (scheme, host and port): for
  // clients whose credentials travel where a header flag cannot hold them back, such as a signed
  // query. A redirect elsewhere fails the request.
  bool same_origin_redirects_only = false;
  PlainHttp plain_http = PlainHttp::LocalOnly;
  // The certificate authorities trusted instead of the system's set (tests trust their own CA
  // this way). TLS is verified either way; there is no switch that turns verification off.
  std::optional<std::filesystem::path> ca_file;
  // Decides what counts as local for PlainHttp::LocalOnly, from the server's own address (judged
  // before the socket connects).
  bool (*is_local_address)(std::string_view address) noexcept = is_local_network_address;
};

struct HttpAgentHeader {
  std::string name;
  std::string value;
  // Left out when a redirect leads to another origin or from https to http.
  bool credential = false;
};

struct HttpAgentRequest {
  // "GET" or "POST".
  std::string method = "GET";
  // Absolute http or https URL. It never appears in an error text, so a token in its query
  // stays out of messages and logs.
  std::string url;
  std::vector<HttpAgentHeader> headers;
  // The body of a POST, sent with its length; none sends an empty body.
  std::optional<std::string> body;
};

// The failure of a request whose credential the server refused (HTTP 401, or a service's own
// code for it): every further request with that credential would be refused as well, and many
// of them can lock the account. It is a CoreError with the text of the failure, so callers that
// need not tell it apart catch it as one.
class RefusedCredential : public CoreError {
 public:
  explicit RefusedCredential(CoreError error) : CoreError(std::move(error)) {}
};

// The failure of a request for something the server says it does not have (HTTP 404 or 410, or
// a service's own code for it), as opposed to a server that could not answer. A CoreError with
// the text of the failure.
class NotFoundAnswer : public CoreError {
 public:
  explicit NotFoundAnswer(CoreError error) : CoreError(std::move(error)) {}
};

// Throws `wrapped`, as a RefusedCredential or a NotFoundAnswer when `cause` is one.
[[noreturn]] void throw_keeping_refusal(const CoreError& cause, CoreError wrapped);

// A Content-Length value as a decimal number, one leading '+' allowed; none for anything else
// (an empty text, a sign alone, '-', other characters, more than 64 bits).
std::optional<std::uint64_t> parse_content_length(std::string_view text) noexcept;

// Bytes a whole JSON answer may hold.
inline constexpr std::size_t kJsonBodyLimit = 10 * 1024 * 1024;

// The transfer and the connection pool behind an answer and an agent (http_agent.cpp).
namespace agent_detail {
class Exchange;
class ConnectionPool;
}  // namespace agent_detail

// An answer whose head has arrived (status below 400) and whose body is read on demand. Reading
// blocks the calling thread; one thread at a time. Dropping it before the end of the body closes
// the connection.
class HttpAgentResponse {
 public:
  HttpAgentResponse(HttpAgentResponse&&) noexcept;
  HttpAgentResponse& operator=(HttpAgentResponse&&) noexcept;
  ~HttpAgentResponse();

  std::uint16_t status() const noexcept;
  // The first value of the header (name compared without regard to ASCII case), as sent.
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value when it holds only tabs and visible ASCII (space to '~'); none otherwise.
  std::optional<std::string> text_header(std::string_view name) const;
  // Content-Length by parse_content_length of its text_header.
  std::optional<std::uint64_t> content_length() const;

  // Fills the front of `buffer` with the next body bytes and gives their number; 0 at the end.
  // Throws CoreError (Message) when the transfer fails or stalls.
  std::size_t read(std::span<std::byte> buffer);
  // The rest of the body. Throws CoreError (Message) when it grows beyond `limit` bytes, takes
  // longer than the body time-out, or the transfer fails.
  std::string read_all(std::optional<std::size_t> limit);

 private:
  friend class HttpAgent;
  HttpAgentResponse(std::unique_ptr<agent_detail::Exchange> exchange,
                    std::shared_ptr<agent_detail::ConnectionPool> pool);

  std::unique_ptr<agent_detail::Exchange> exchange_;
  std::shared_ptr<agent_detail::ConnectionPool> pool_;
};

// A client's settings and its pool of open connections. Copies share the pool (which is why it
// is held by shared_ptr: the copies live in different clients on different threads); the pool
// is internally locked, so an agent may be used from any thread.
class HttpAgent {
 public:
  explicit HttpAgent(HttpAgentOptions options = {});

  const HttpAgentOptions& options() const noexcept { return options_; }

  // Sends the request, follows redirects and waits for the answer's head; any thread, blocking.
  // Throws CoreError
  // (Message) for a URL that is not http(s), a connection, TLS or time-out failure, plain http
  // toward a server that is not local (PlainHttp::LocalOnly), too many redirects, a redirect to
  // another origin when only same-origin ones are followed, or a status of 400 or more (the body
  // of such an answer is not read; 401 is a RefusedCredential, 404 and 410 a NotFoundAnswer).
  // Error texts never hold the URL.
  HttpAgentResponse send(HttpAgentRequest request) const;

 private:
  HttpAgentOptions options_;
  std::shared_ptr<agent_detail::ConnectionPool> pool_;
};

// Creates the parent folder of a download's destination with its missing ancestors, before the
// request is sent. Throws CoreError (Io).
void create_parent_folder(const std::filesystem::path& destination);

// Copies the rest of the body into `destination`: first into a uniquely named temporary file
// beside it ("<stem>.<random>.part"), renamed over the destination once complete, so that a
// reader never sees a partial file and two downloads of one file never write into each other.
// The temporary is held (HeldTemporary) while it is written. On failure it is removed and the
// destination is left as it was. Gives the number of bytes saved. Throws CoreError (Io) for a
// failed transfer, a body whose length differs from the answer's Content-Length, or a file-system
// failure.
std::uint64_t save_body(HttpAgentResponse& response, const std::filesystem::path& destination);

// Whether `name` is a temporary of save_body ("<stem>.XXXXXX.part").
bool is_download_temporary(std::string_view name);
// Removes from `folder` the temporaries of downloads that a kill or a power loss cut short;
// every living save_body holds its own. Start-up calls it for the folders downloads go to.
// Any thread.
void remove_stale_downloads(const std::filesystem::path& folder);

}  // namespace quill::core
