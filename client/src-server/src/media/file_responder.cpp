/*
 * Turns an open file and the request's conditional and range headers into one response. The date
 * conditions come first and may end the request with 412 or 304; If-Range then decides whether the
 * Range header counts, and only after that is the range worked out. Size and modification time are
 * taken from the same descriptor that is later sent, so replacing the name on disk in between
 * cannot mix two files. Dates are compared in whole seconds, the precision of Last-Modified.
 */
#include "media/file_responder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "http_text/byte_range.hpp"
#include "log/log.hpp"

namespace quill::server {

namespace {

std::optional<std::string_view> header(const Request& request, http::field field) {
  const auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  // The view points into the request's own storage and holds only while the request is alive and
  // unchanged.
  return std::string_view(it->value().data(), it->value().size());
}

TextResponse empty_response(http::status status) {
  // 11 is Beast's way to write HTTP/1.1.
  TextResponse res{status, 11};
  res.content_length(0);
  return res;
}

}  // namespace

std::string format_http_date(std::int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // The _r form fills our own tm, so threads formatting dates at once share no buffer.
  gmtime_r(&t, &tm);
  char buffer[40];
  // tm_year counts from 1900 and tm_mon from 0: 784111777 gives tm_year 94 and tm_mon 10, hence
  // "Sun, 06 Nov 1994 08:49:37 GMT".
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buffer;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  const std::string s(text);
  // strptime reads names in the C locale's spelling, which is the one HTTP uses.
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // A fresh tm for each format, so that fields set by a failed attempt do not leak into the
    // next.
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    // The whole text must be used up; trailing characters send it on to the next format. timegm
    // reads the fields as UTC, whatever the local time zone.
    if (end != nullptr && *end == '\0') return static_cast<std::int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

Response serve_file(const std::filesystem::path& path, std::string_view content_type,
                    const Request& request) {
  // Non-blocking, so that a FIFO under the name cannot hold the thread in open() until some
  // writer comes; what is no regular file is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // These errors mean that the file is gone or closed to us, which is the client's 404 and is
    // not logged.
    if (errno == ENOENT || errno == EACCES || errno == EPERM || errno == ENOTDIR) {
      return empty_response(http::status::not_found);
    }
    core::log_error("Failed to read file");
    return empty_response(http::status::internal_server_error);
  }
  // Closes the descriptor on each early return below; on success it moves into the response body.
  boost::beast::file file;
  file.native_handle(fd);  // owns it from here on
  struct stat info {};
  if (::fstat(file.native_handle(), &info) != 0 || !S_ISREG(info.st_mode)) {
    core::log_error("Failed to read file");
    return empty_response(http::status::internal_server_error);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::int64_t modified = info.st_mtim.tv_sec;
  const std::string last_modified = format_http_date(modified);

  auto with_file_headers = [&](auto& res) {
    res.set(http::field::content_type, content_type);
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::last_modified, last_modified);
  };

  if (auto since = header(request, http::field::if_unmodified_since)) {
    // A date that cannot be parsed is ignored, as if the header were absent; the same holds for
    // If-Modified-Since below.
    if (auto date = parse_http_date(*since); date && modified > *date) {
      return empty_response(http::status::precondition_failed);
    }
  }
  if (auto since = header(request, http::field::if_modified_since)) {
    // Equality counts as unchanged, because a client sends back the very Last-Modified it was
    // given.
    if (auto date = parse_http_date(*since); date && modified <= *date) {
      TextResponse res{http::status::not_modified, 11};
      res.set(http::field::last_modified, last_modified);
      return res;
    }
  }

  std::optional<std::string_view> range_header = header(request, http::field::range);
  if (auto condition = header(request, http::field::if_range)) {
    // The range applies only to the version of the file the client holds a part of. There is
    // no entity tag here, so only the exact Last-Modified date names this version.
    const auto date = parse_http_date(*condition);
    // Without the range the request goes on as one for the whole file, answered with 200.
    if (!date || *date != modified) range_header.reset();
  }
  const core::RangeRequest range = core::read_range_header(range_header, size);
  const bool several = std::holds_alternative<core::SeveralRanges>(range);
  if (several || std::holds_alternative<core::UnsatisfiableRange>(range)) {
    TextResponse res{http::status::range_not_satisfiable, 11};
    res.set(http::field::content_range, "bytes */" + std::to_string(size));
    if (several) res.body() = "Cannot serve multipart range requests";
    res.prepare_payload();
    return res;
  }

  FileResponse res{http::status::ok, 11};
  with_file_headers(res);
  std::uint64_t offset = 0;
  std::uint64_t length = size;
  // Both ends of a range are inclusive, hence the + 1: first 0 and last 99 of a 1000-byte file
  // give length 100 and "bytes 0-99/1000".
  if (const auto* r = std::get_if<core::ByteRange>(&range)) {
    res.result(http::status::partial_content);
    offset = r->first;
    length = r->last - r->first + 1;
    res.set(http::field::content_range, "bytes " + std::to_string(r->first) + "-" +
                                            std::to_string(r->last) + "/" + std::to_string(size));
  }
  res.body().file = std::move(file);
  res.body().offset = offset;
  // For HEAD the body sends nothing, while Content-Length below still states what a GET would get.
  res.body().length = request.method() == http::verb::head ? 0 : length;
  res.content_length(length);
  return res;
}

}  // namespace quill::server
