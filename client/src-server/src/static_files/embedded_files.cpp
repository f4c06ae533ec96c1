/*
 * Serves the front end from a table of compressed files held in memory. EmbeddedFiles keeps its
 * entries sorted by name; lookup finds one by binary search, inflates it under that entry's once
 * flag and shares the result. serve_frontend_fallback turns a request target into such a name, and
 * file_response adds the type and caching headers. Entries keep views of the names and compressed
 * bytes, so the data behind the table must outlive the object.
 */
#include "static_files/embedded_files.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quill::server {

namespace {

// The size must be exact: if the data inflates to more, the stream does not reach its end, and if
// to less, total_out differs. Both give nullopt.
std::optional<std::string> inflate_raw(std::span<const unsigned char> in, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits tell zlib to expect raw DEFLATE, with no zlib or gzip header and no
  // checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH does it all in one call, which works because the whole input and the full output
  // buffer are already there.
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  if (!ok) return std::nullopt;
  return out;
}

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

// Sorted by extension for the binary search.
constexpr std::array<MimeEntry, 26> kMimeTypes = {{
    {"avif", "image/avif"},       {"css", "text/css"},
    {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"js", "text/javascript"},    {"json", "application/json"},
    {"map", "application/json"},  {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},         {"otf", "application/font-sfnt"},
    {"png", "image/png"},         {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},          {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"wav", "audio/wav"},
    {"webm", "video/webm"},       {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},       {"woff2", "font/woff2"},
}};

TextResponse file_response(std::string_view name, const std::string& bytes) {
  TextResponse res{http::status::ok, 11};
  res.set(http::field::content_type, mime_type_for(name));
  // Other names, index.html among them, get no Cache-Control.
  if (name.starts_with("assets/")) {
    res.set(http::field::cache_control, "public, max-age=31536000, immutable");
  }
  res.body() = bytes;
  res.prepare_payload();
  return res;
}

}  // namespace

std::string_view mime_type_for(std::string_view name) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is the segment.
  // "assets/app.min.JS" ends up as "js".
  const std::string_view segment = name.substr(name.rfind('/') + 1);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(segment.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it =
      std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), ext,
                       [](const MimeEntry& e, const std::string& x) { return e.extension < x; });
  // lower_bound gives the first entry not less than the key, so equality must be checked: "jpe"
  // lands on "jpeg".
  if (it == kMimeTypes.end() || it->extension != ext) return "application/octet-stream";
  return it->type;
}

EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFileData> table) {
  entries_.reserve(table.size());
  for (const auto& data : table) {
    // An Entry holds a once_flag, which can be neither copied nor moved; behind a pointer it stays
    // put while the vector is sorted.
    auto entry = std::make_unique<Entry>();
    entry->data = data;
    entries_.push_back(std::move(entry));
  }
  // The binary search in lookup depends on this order, so a table given in another order still
  // works.
  std::sort(entries_.begin(), entries_.end(),
            [](const auto& a, const auto& b) { return a->data.name < b->data.name; });
}

const EmbeddedFiles& EmbeddedFiles::builtin() {
  static const EmbeddedFiles files(builtin_frontend_files());
  return files;
}

std::shared_ptr<const std::string> EmbeddedFiles::lookup(std::string_view name) const {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const std::unique_ptr<Entry>& e, const std::string& k) { return e->data.name < k; });
  if (it == entries_.end() || (*it)->data.name != key) return nullptr;
  const Entry& entry = **it;
  // A failed inflate returns normally and so uses up the flag: bytes stays null and each later
  // lookup gives null without a new attempt.
  std::call_once(entry.once, [&entry] {
    if (auto bytes = inflate_raw(entry.data.deflated, entry.data.size)) {
      entry.bytes = std::make_shared<const std::string>(std::move(*bytes));
    }
  });
  return entry.bytes;
}

Response serve_frontend_fallback(const EmbeddedFiles& files, http::verb method,
                                 std::string_view target) {
  if (method != http::verb::get && method != http::verb::head) {
    TextResponse res{http::status::method_not_allowed, 11};
    res.content_length(0);
    return res;
  }
  // "//a.js?v=1" becomes "a.js". Percent escapes are not decoded, so they must match the stored
  // name as they stand.
  std::string_view path = target.substr(0, target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) {
    if (auto bytes = files.lookup(path)) {
      // Slashes are normalised as in lookup, so that "assets\x.js" also passes the "assets/" test
      // in file_response.
      std::string name(path);
      std::replace(name.begin(), name.end(), '\\', '/');
      return file_response(name, *bytes);
    }
  }
  // The page goes out under its own name, not the requested one, so a missing "assets/x.js" is
  // answered as HTML without the year-long caching.
  if (auto index = files.lookup("index.html")) return file_response("index.html", *index);
  return text_response(404, std::string(kMissingFrontendText));
}

}  // namespace quill::server
