/*
 * Decides what a page of the app gets for a request path, which URIs count as the app's own, and
 * which sources a page may load from. It sends nothing itself: the caller passes on the status,
 * type and body it returns.
 */
#include "webview/app_scheme.hpp"

#include <glib.h>

#include "webview/asset_scope.hpp"
#include "webview/gobject_ptr.hpp"

namespace quill::desktop {

namespace {

SchemeAnswer file_answer(const FrontendFiles& files, std::string_view name) {
  std::shared_ptr<const std::string> body = files.lookup(name);
  if (!body) return {};
  return SchemeAnswer{200, files.content_type(name), std::move(body)};
}

}  // namespace

SchemeAnswer answer_app_request(const FrontendFiles& files, std::string_view uri_path) {
  std::string_view path = uri_path;
  // Cut before unescaping, so an escaped ? or # stays part of the file name.
  if (const std::size_t stop = path.find_first_of("?#"); stop != std::string_view::npos) {
    path = path.substr(0, stop);
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string encoded(path);
  GCharPtr decoded(g_uri_unescape_string(encoded.c_str(), nullptr));
  // g_uri_unescape_string gives null for a malformed escape; that and an empty path go on to
  // index.html, as does a route such as /settings when no file has that name.
  if (decoded && *decoded.get() != '\0') {
    SchemeAnswer answer = file_answer(files, decoded.get());
    if (answer.body) return answer;
  }
  SchemeAnswer index = file_answer(files, "index.html");
  if (index.body) return index;
  return SchemeAnswer{404, "text/plain; charset=utf-8",
                      std::make_shared<const std::string>("This build carries no front end.")};
}

bool is_app_origin_uri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // Without this test a longer host that merely starts with localhost would pass as the app.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string content_security_policy() {
  const std::string app = std::string(kAppOrigin);
  const std::string asset = std::string(kAssetScheme) + ":";
  return "default-src 'self' " + app + "; script-src 'self' " + app + "; connect-src 'self' " +
         app + " http://127.0.0.1:* ws://127.0.0.1:* http://localhost:* ws://localhost:* https:" +
         // Inline images: the pairing QR code is an SVG the page turns into a data: image.
         "; img-src 'self' " + app + " " + asset +
         " data: http://127.0.0.1:* https:" + "; media-src 'self' " + app +
         " http://127.0.0.1:* https:" + "; style-src 'self' " + app + " 'unsafe-inline'";
}

}  // namespace quill::desktop
