/*
 * Serves one media request from disk. The path is decoded, goes either to a bundle entry or to a
 * plain file, and both branches end in the same range-aware streaming step: the bundle branch
 * passes an offset and length inside the bundle file, the file branch offset 0 and the file's
 * size. A step that fails answers the exchange and returns at once, so that no second answer
 * follows.
 */
#include "media_server/local_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <string>

#include "common/utf8.hpp"
#include "core_error/core_error.hpp"
#include "http_text/byte_range.hpp"
#include "http_text/percent_decoding.hpp"
#include "kvx_format/bundle_reader.hpp"
#include "kvx_format/manifest.hpp"
#include "log/log.hpp"
#include "media_server/media_answers.hpp"
#include "media_server/media_paths.hpp"
#include "media_server/request_text.hpp"
#include "platform/unique_fd.hpp"

namespace quill::core {

namespace fs = std::filesystem;

namespace {

UniqueFd open_for_reading(const fs::path& path) {
  // O_NONBLOCK: a FIFO given a media name must not hold the thread in open().
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// Answers `total` bytes of content that start at `base` in `fd`, honouring the Range header.
void answer_content(HttpExchange& exchange, int fd, std::uint64_t base, std::uint64_t total,
                    std::string_view content_type, const char* overflow_step) {
  const auto range_header = find_range_header(exchange.headers());
  // Several ranges are served by the whole content, which a client must accept in their place.
  const RangeRequest range = read_range_header(range_header, total);
  if (std::holds_alternative<UnsatisfiableRange>(range)) {
    answer_text(exchange, 416, "range not satisfiable",
                {{"Content-Range", "bytes */" + std::to_string(total)}});
    return;
  }
  HttpHeaderList headers{{"Content-Type", std::string(content_type)},
                         {"Accept-Ranges", "bytes"},
                         {"X-Content-Type-Options", "nosniff"}};
  unsigned status = 200;
  std::uint64_t start = 0;
  std::uint64_t count = total;
  // Both ends of a byte range are inclusive, hence the + 1: bytes 100-199 of 1000 give start 100
  // and count 100, and with a base of 4096 reading begins at file offset 4196.
  if (const auto* bytes = std::get_if<ByteRange>(&range)) {
    status = 206;
    start = bytes->first;
    count = bytes->last - bytes->first + 1;
    headers.emplace_back("Content-Range", "bytes " + std::to_string(bytes->first) + "-" +
                                              std::to_string(bytes->last) + "/" +
                                              std::to_string(total));
  }
  // The first test keeps base + start from wrapping round in 64 bits, so it must come before the
  // second, which forms that sum and checks that it fits the signed off_t.
  if (start > std::numeric_limits<std::uint64_t>::max() - base ||
      base + start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    answer_server_error(exchange, overflow_step);
    return;
  }
  add_cors_headers(headers);
  exchange.answer_file(status, headers, fd, base + start, count);
}

// Only the first '/' splits the locator; later ones stay in the entry name for is_valid_entry_name
// to judge. Both parts are checked before the bundle is looked up.
void serve_bundle_entry(HttpExchange& exchange, std::string_view locator) {
  const auto slash = locator.find('/');
  if (slash == std::string_view::npos) {
    answer_text(exchange, 400, "malformed kvx url");
    return;
  }
  const auto hash = parse_file_hash_segment(locator.substr(0, slash));
  if (!hash) {
    answer_text(exchange, 400, "invalid file hash");
    return;
  }
  const std::string_view entry = locator.substr(slash + 1);
  if (!is_valid_entry_name(entry)) {
    answer_text(exchange, 400, "invalid entry name");
    return;
  }
  // A CoreError means 500 and an empty location 404. The error's details go to the log, while the
  // client learns only the step.
  std::optional<BundleEntryLocation> location;
  try {
    location = open_bundle_entry(*hash, entry);
  } catch (const CoreError& error) {
    log_warn("[media_server] kvx read failed for " + *hash + "/" + std::string(entry) + ": " +
             error.what());
    answer_server_error(exchange, "kvx read");
    return;
  }
  if (!location) {
    answer_text(exchange, 404, "song not found");
    return;
  }
  const UniqueFd file = open_for_reading(location->path);
  if (!file) {
    answer_text(exchange, 404, "song not found");
    return;
  }
  answer_content(exchange, file.get(), location->data_offset, location->length,
                 media_content_type(entry), "kvx range");
}

void serve_file(HttpExchange& exchange, std::string path) {
#ifdef _WIN32
  // "/C:/Music/a.mp3", as a URL path writes a Windows path, names "C:/Music/a.mp3".
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[1])) && path[2] == ':') {
    path.erase(0, 1);
  }
#endif
  // From here on the canonical path is used, not the requested one. A path that does not exist
  // also ends in this 404.
  const auto canonical = resolve_media_path(fs::path(std::move(path)));
  if (!canonical) {
    answer_text(exchange, 404, "file not in allowed roots");
    return;
  }
  const UniqueFd file = open_for_reading(*canonical);
  if (!file) {
    answer_server_error(exchange, "open");
    return;
  }
  // Asking the open descriptor, not the path, ties type and size to the very file that is
  // streamed.
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    answer_server_error(exchange, "metadata");
    return;
  }
  // Directories and FIFOs can be opened for reading too, so they are turned away here.
  if (!S_ISREG(info.st_mode)) {
    answer_server_error(exchange, "read");
    return;
  }
  answer_content(exchange, file.get(), 0, static_cast<std::uint64_t>(info.st_size),
                 media_content_type(canonical->native()), "read range");
}

}  // namespace

void serve_local_media(HttpExchange& exchange, std::string_view raw_path) {
  std::string decoded = percent_decode(raw_path);
  // Bytes that are not UTF-8 after decoding leave the path as received: "%FF" stays those three
  // characters.
  std::string path = is_valid_utf8(decoded) ? std::move(decoded) : std::string(raw_path);
  constexpr std::string_view kBundleScheme = "kvx://";
  if (path.starts_with(kBundleScheme)) {
    serve_bundle_entry(exchange, std::string_view(path).substr(kBundleScheme.size()));
  } else {
    serve_file(exchange, std::move(path));
  }
}

}  // namespace quill::core
