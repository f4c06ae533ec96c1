#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quill::core {

struct HttpTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // A transfer that gets less than one byte per second for this long (whole seconds; libcurl
  // averages over a few seconds, so it may give up a little later) is given up, so a server
  // that stops sending cannot hold the caller for ever.
  std::chrono::milliseconds stall = std::chrono::seconds(60);
  // Limit for the whole transfer; none for large downloads that may rightly take long.
  std::optional<std::chrono::milliseconds> total;
};

struct HttpOptions {
  // Extra request headers, each "Name: value".
  std::vector<std::string> headers;
  HttpTimeouts timeouts;
  // Redirects followed before the request fails.
  long max_redirects = 10;
  // Only for http_get: a larger body fails the request instead of filling memory.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Bytes received so far and the announced size, when the server announced one.
using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Only http and https are spoken, also after a redirect. Error texts are libcurl's or the
// system's and never contain the URL, so a token in a query string stays out of messages.

// GET into memory. Any status is an answer (the caller decides what a 404 means); throws
// CoreError (Message) when no answer arrives: connection, TLS, time-out, too many redirects or
// a body over the limit. Any thread.
HttpResponse http_get(const std::string& url, const HttpOptions& options = {});

// GET streamed into `destination` (created or truncated); the body is never held in memory.
// A status of 400 or more fails like a transport error. On failure the partial file is removed
// and CoreError is thrown: Message with libcurl's text, or Io when the file cannot be written.
// `progress` runs on the calling thread during the transfer; an exception from it ends the
// transfer and is rethrown. Any thread.
void http_download(const std::string& url, const std::filesystem::path& destination,
                   const HttpOptions& options = {}, const DownloadProgress& progress = {});

}  // namespace quill::core
