#include "net/http_client.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>

#include "core_error/core_error.hpp"
#include "net/curl_handle.hpp"

namespace quill::core {

namespace {

// Checked once per option: a refused option means a libcurl without a feature we rely on, which
// must not silently weaken a request (an unlimited redirect chain, a file:// target).
void set(CURL* curl, CURLoption option, auto value) {
  if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) {
    throw CoreError::message(curl_easy_strerror(rc));
  }
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  CurlHandle handle;
  CurlHeaderList headers;
  char error[CURL_ERROR_SIZE] = {};
  // When the whole transfer, redirects included, must have ended; none for no limit.
  std::optional<Clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> total;
};

std::unique_ptr<Transfer> prepare(const HttpOptions& options,
                                  std::optional<std::chrono::milliseconds> default_total) {
  // On the heap: libcurl keeps the address of the error buffer for the whole transfer.
  auto transfer =
      std::make_unique<Transfer>(CurlHandle::create(), CurlHeaderList::create(options.headers));
  CURL* curl = transfer->handle.get();
  set(curl, CURLOPT_ERRORBUFFER, transfer->error);
  // Signals are process-wide; time-outs must not rely on them in a threaded program.
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  // Redirects are followed by perform_following, which chooses each hop's route.
  set(curl, CURLOPT_FOLLOWLOCATION, 0L);
  set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeouts.connect.count()));
  set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  const long stall_seconds =
      std::max(1L, static_cast<long>((options.timeouts.stall.count() + 999) / 1000));
  set(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  if (const auto total = options.timeouts.total ? options.timeouts.total : default_total) {
    transfer->total = *total;
    transfer->deadline = Clock::now() + *total;
  }
  if (transfer->headers.get() != nullptr) set(curl, CURLOPT_HTTPHEADER, transfer->headers.get());
  return transfer;
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Whether libcurl reads `url` as plain http, as it will when it requests it.
bool is_plain_http(const std::string& url) {
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  char* scheme = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return false;  // libcurl refuses to request it either
  }
  std::string text(scheme);
  curl_free(scheme);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "http";
}

// Requests `url`, then each address a redirect names, up to the options' number of redirects;
// `restart` empties what the previous answer's body filled before each further request.
// Plain http goes to its server directly, never through a proxy that the environment names
// (desktop sessions export the system's proxy as http_proxy and ALL_PROXY), so that nothing
// crosses other networks in clear on its way there; https may take that proxy, TLS running
// end to end through its tunnel. Which is why redirects are followed here: libcurl would keep
// one route for every hop. Gives the last transfer's code.
template <class Restart>
CURLcode perform_following(Transfer& transfer, std::string url, const HttpOptions& options,
                           Restart restart) {
  CURL* curl = transfer.handle.get();
  for (long redirects = 0;; ++redirects) {
    set(curl, CURLOPT_URL, url.c_str());
    set(curl, CURLOPT_PROXY, is_plain_http(url) ? "" : static_cast<const char*>(nullptr));
    if (transfer.deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*transfer.deadline - Clock::now());
      if (left.count() <= 0) {
        throw CoreError::message("the transfer took longer than " +
                                 std::to_string(transfer.total->count()) + " ms");
      }
      set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) return rc;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    if ((status != 301 && status != 302 && status != 303 && status != 307 && status != 308) ||
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
      return rc;
    }
    if (redirects >= options.max_redirects) {
      throw CoreError::message("more than " + std::to_string(options.max_redirects) + " redirects");
    }
    url = next;
    restart();
  }
}

CoreError transfer_error(const Transfer& transfer, CURLcode rc) {
  return CoreError::message(transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(rc));
}

long response_status(const Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct MemorySink {
  std::string* body;
  std::size_t limit;
  bool over_limit = false;
};

std::size_t write_to_memory(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->body->size()) {
    sink->over_limit = true;
    return 0;
  }
  sink->body->append(data, bytes);
  return bytes;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct FileSink {
  std::FILE* file;
  std::uint64_t limit;
  std::uint64_t written = 0;
  int error = 0;
  bool over_limit = false;
};

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t bytes = size * count;
  if (bytes > sink->limit - sink->written) {
    sink->over_limit = true;
    return 0;
  }
  sink->written += bytes;
  if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
    sink->error = errno != 0 ? errno : EIO;
    return 0;
  }
  return bytes;
}

struct ProgressSink {
  const DownloadProgress* progress;
  curl_off_t last_reported = -1;
  std::exception_ptr failure;
};

int report_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* sink = static_cast<ProgressSink*>(user);
  if (dlnow == sink->last_reported) return 0;
  sink->last_reported = dlnow;
  try {
    std::optional<std::uint64_t> total;
    if (dltotal > 0) total = static_cast<std::uint64_t>(dltotal);
    (*sink->progress)(static_cast<std::uint64_t>(dlnow), total);
    return 0;
  } catch (...) {
    sink->failure = std::current_exception();
    return 1;
  }
}

}  // namespace

namespace detail {

HttpResponse http_get_with_default_total(const std::string& url, const HttpOptions& options,
                                         std::chrono::milliseconds default_total) {
  std::unique_ptr<Transfer> transfer = prepare(options, default_total);
  CURL* curl = transfer->handle.get();
  HttpResponse response;
  MemorySink sink{&response.body, options.max_body_bytes};
  set(curl, CURLOPT_WRITEFUNCTION, &write_to_memory);
  set(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = perform_following(*transfer, url, options, [&] { response.body.clear(); });
  if (sink.over_limit) {
    throw CoreError::message("the response is larger than " +
                             std::to_string(options.max_body_bytes) + " bytes");
  }
  if (rc != CURLE_OK) throw transfer_error(*transfer, rc);
  response.status = response_status(*transfer);
  return response;
}

}  // namespace detail

HttpResponse http_get(const std::string& url, const HttpOptions& options) {
  return detail::http_get_with_default_total(url, options, kDefaultGetTotalTimeout);
}

void http_download(const std::string& url, const std::filesystem::path& destination,
                   const HttpOptions& options, const DownloadProgress& progress) {
  std::unique_ptr<Transfer> transfer = prepare(options, std::nullopt);
  CURL* curl = transfer->handle.get();
  // Error statuses end the transfer before their body reaches the file.
  set(curl, CURLOPT_FAILONERROR, 1L);
  // Refuses an announced size over the limit before anything is written; a body sent without
  // one, or longer than announced, is stopped by the file sink.
  set(curl, CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<std::uint64_t>(options.max_download_bytes, INT64_MAX)));
  // The floor over the stall time that prepare() set, in place of its one byte a second.
  set(curl, CURLOPT_LOW_SPEED_LIMIT,
      static_cast<long>(std::clamp<std::uint64_t>(options.min_download_bytes_per_second, 1,
                                                  std::numeric_limits<long>::max())));

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(destination.c_str(), "wbe"));
  if (!file) throw CoreError::io(std::error_code(errno, std::system_category()));
  FileSink sink{.file = file.get(), .limit = options.max_download_bytes};
  set(curl, CURLOPT_WRITEFUNCTION, &write_to_file);
  set(curl, CURLOPT_WRITEDATA, &sink);

  ProgressSink progress_sink{&progress};
  if (progress) {
    set(curl, CURLOPT_XFERINFOFUNCTION, &report_progress);
    set(curl, CURLOPT_XFERINFODATA, &progress_sink);
    set(curl, CURLOPT_NOPROGRESS, 0L);
  }

  // A redirect's own body is dropped before the next answer's is written.
  const CURLcode rc = perform_following(*transfer, url, options, [&] {
    if (std::fflush(sink.file) != 0 || ::ftruncate(::fileno(sink.file), 0) != 0) {
      sink.error = errno != 0 ? errno : EIO;
    }
    std::rewind(sink.file);
    sink.written = 0;
    progress_sink.last_reported = -1;
  });
  int close_error = 0;
  if (std::fclose(file.release()) != 0) close_error = errno != 0 ? errno : EIO;

  const auto fail = [&](auto&& error) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    throw error;
  };
  if (progress_sink.failure) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    std::rethrow_exception(progress_sink.failure);
  }
  if (sink.error != 0) fail(CoreError::io(std::error_code(sink.error, std::system_category())));
  if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
    fail(CoreError::message("the download is larger than " +
                            std::to_string(options.max_download_bytes) + " bytes"));
  }
  if (rc != CURLE_OK) fail(transfer_error(*transfer, rc));
  if (close_error != 0) fail(CoreError::io(std::error_code(close_error, std::system_category())));
}

}  // namespace quill::core
