/*
 * Answers a request for a cover picture named by the `path` field of the query string. The raw
 * query is parsed first, and an error text from the parser becomes a 400. A download or a path
 * that fails the cover check is refused before the path is resolved; what remains is resolved
 * against the media roots and handed to serve_file, whose response then gets the asset headers.
 * Both refusals use one status and text, so the answer does not tell which check failed.
 */
#include "media/asset_endpoint.hpp"

#include <cctype>
#include <optional>

#include "http_text/percent_decoding.hpp"
#include "media/file_responder.hpp"
#include "media_server/media_paths.hpp"

namespace quill::server {

namespace {

// Goes by the extension alone, in lower case: "A.JPG" gives image/jpeg. The bytes of the file are
// not looked at.
std::string_view content_type_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return "application/octet-stream";
}

template <class Res>
void add_asset_headers(Res& res) {
  // A header that the response already has is kept. Error and 304 responses from serve_file pass
  // through here too.
  if (res.find(http::field::cache_control) == res.end()) {
    res.set(http::field::cache_control, "private, max-age=300");
  }
  if (res.find("x-content-type-options") == res.end()) {
    res.set("x-content-type-options", "nosniff");
  }
}

// The file when it lies inside a media root, answered with the request's method and range
// headers and the asset headers; 404 otherwise.
Response serve_media_file(const std::filesystem::path& requested, const Request& request) {
  const std::optional<std::filesystem::path> file = core::resolve_media_path(requested);
  if (!file) return text_response(404, std::string(kAssetRefusedText));
  Response response = serve_file(*file, content_type_for(*file), request);
  std::visit([](auto& res) { add_asset_headers(res); }, response);
  return response;
}

}  // namespace

std::variant<AssetQuery, std::string> parse_asset_query(std::string_view raw_query) {
  std::optional<std::string> path;
  std::optional<bool> download;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    const std::string_view piece = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (piece.empty()) continue;
    // Splitting comes before decoding, so "path=a%26b" gives the path "a&b". A piece without "="
    // is a key with an empty value: a bare "path" counts as present, while a bare "download" is an
    // error. Unknown keys are skipped, even when repeated.
    const std::size_t eq = piece.find('=');
    const std::string key = core::form_decode(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : core::form_decode(piece.substr(eq + 1));
    if (key == "path") {
      if (path) return std::string("duplicate field `path`");
      path = std::move(value);
    } else if (key == "download") {
      if (download) return std::string("duplicate field `download`");
      if (value == "true") {
        download = true;
      } else if (value == "false") {
        download = false;
      } else {
        return std::string("provided string was not `true` or `false`");
      }
    }
  }
  if (!path) return std::string("missing field `path`");
  return AssetQuery{std::move(*path), download.value_or(false)};
}

Response handle_asset_request(const Request& request, std::string_view raw_query) {
  auto parsed = parse_asset_query(raw_query);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return text_response(400, "Failed to deserialize query string: " + *error,
                         "text/plain; charset=utf-8");
  }
  const AssetQuery& query = std::get<AssetQuery>(parsed);
  const std::filesystem::path requested(query.path);
  if (query.download || !core::is_allowed_cover_path(requested)) {
    return text_response(404, std::string(kAssetRefusedText));
  }
  return serve_media_file(requested, request);
}

}  // namespace quill::server
