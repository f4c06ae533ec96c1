#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_types.hpp"

namespace quill::server {

// One file of the front end as the build step stores it: raw DEFLATE data and the size it
// inflates to. Entries are sorted by name in byte order.
struct EmbeddedFileData {
  std::string_view name;  // relative path with forward slashes, e.g. "assets/index-x.js"
  std::span<const unsigned char> deflated;
  std::size_t size = 0;
};

// The table made by the build step (client/dist, or a placeholder page while there is none).
std::span<const EmbeddedFileData> builtin_frontend_files();

// A table of files, each inflated the first time it is asked for and kept from then on.
// lookup: any thread; one caller inflates a file while the others wait for it.
class EmbeddedFiles {
 public:
  explicit EmbeddedFiles(std::span<const EmbeddedFileData> table);
  // The process-wide catalogue of the built-in table.
  static const EmbeddedFiles& builtin();

  // Backslashes read as slashes; otherwise the exact name. None when absent or undecodable.
  std::shared_ptr<const std::string> lookup(std::string_view name) const;

 private:
  struct Entry {
    EmbeddedFileData data;
    mutable std::once_flag once;
    mutable std::shared_ptr<const std::string> bytes;
  };
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The type a standard extension table gives for the name's extension (after the last "." of
// its last segment); "application/octet-stream" when there is none or it is not listed.
std::string_view mime_type_for(std::string_view name);

inline constexpr std::string_view kMissingFrontendText =
    "The front-end bundle is missing from this build: run `npm run build` in client/ and build "
    "the program again.";

// The fallback route: 405 for methods other than GET and HEAD, the file that the path names,
// else index.html, else (no front end built in) 404 with kMissingFrontendText.
Response serve_frontend_fallback(const EmbeddedFiles& files, http::verb method,
                                 std::string_view target);

}  // namespace quill::server
