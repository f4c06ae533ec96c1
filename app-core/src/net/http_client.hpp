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
  // Limit for the whole transfer. When none is given, http_get stops after
  // kDefaultGetTotalTimeout, so that a server trickling bytes cannot hold the caller for ever;
  // http_download has none, since a large download may rightly take long (its size limit and
  // the stall limit bound it).
  std::optional<std::chrono::milliseconds> total;
};

// Five minutes: an answer held in memory (at most 64 MiB by default) that takes longer comes
// from a server that is not answering properly.
inline constexpr std::chrono::milliseconds kDefaultGetTotalTimeout = std::chrono::minutes(5);

struct HttpOptions {
  // Extra request headers, each "Name: value".
  std::vector<std::string> headers;
  HttpTimeouts timeouts;
  // Redirects followed before the request fails.
  long max_redirects = 10;
  // Refuses plain http, for the request and for every redirect: for addresses taken from a
  // server's answer.
  bool https_only = false;
  // Only for http_get: a larger body fails the request instead of filling memory.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Only for http_download: a larger file fails the download instead of filling the disk.
  // 8 GiB is well above any song, video or tool archive we fetch.
  std::uint64_t max_download_bytes = std::uint64_t{8} << 30;
  // Only for http_download: a download that gets less than this many bytes a second on
  // average over the stall time fails, so that a server trickling bytes cannot keep it going
  // for ever (it has no total limit).
  std::uint64_t min_download_bytes_per_second = 1024;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Bytes received so far and the announced size, when the server announced one.
using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Only http and https are spoken, also after a redirect. Plain http goes to its server
// directly, never through a proxy the environment names; https may take that proxy. Error texts
// are libcurl's or the system's and never contain the URL, so a token in a query string stays out
// of messages.

// GET into memory. Any status is an answer (the caller decides what a 404 means); throws
// CoreError (Message) when no answer arrives: connection, TLS, time-out, too many redirects or
// a body over the limit. Any thread.
HttpResponse http_get(const std::string& url, const HttpOptions& options = {});

// GET streamed into `destination` (created or truncated); the body is never held in memory.
// A status of 400 or more fails like a transport error, and so does a body over
// `max_download_bytes` (announced or sent) or one slower than `min_download_bytes_per_second`. On
// failure the partial file is removed and CoreError is thrown: Message with libcurl's text, or Io
// when the file cannot be written. `progress` runs on the calling thread during the transfer; an
// exception from it ends the transfer and is rethrown. Any thread.
void http_download(const std::string& url, const std::filesystem::path& destination,
                   const HttpOptions& options = {}, const DownloadProgress& progress = {});

namespace detail {

// http_get with the total time-out that applies when the options give none.
HttpResponse http_get_with_default_total(const std::string& url, const HttpOptions& options,
                                         std::chrono::milliseconds default_total);

}  // namespace detail

}  // namespace quill::core
