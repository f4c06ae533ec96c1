/*
 * Judges links by their parsed parts rather than by a text prefix, and hands the accepted ones to
 * the desktop's default application. Opening runs the same check first, so no other scheme is
 * launched even when the caller has not asked beforehand.
 */
#include "webview/opener.hpp"

#include <gio/gio.h>

#include "webview/gobject_ptr.hpp"

namespace quill::desktop {

bool is_web_link(std::string_view uri) {
  const std::string text(uri);
  GErrorPtr error;
  GError* raw_error = nullptr;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &raw_error);
  error.reset(raw_error);
  if (parsed == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(parsed) != nullptr ? g_uri_get_scheme(parsed) : "";
  const char* host = g_uri_get_host(parsed);
  const bool web = (scheme == "http" || scheme == "https") && host != nullptr && *host != '\0';
  g_uri_unref(parsed);
  return web;
}

std::optional<std::string> open_web_link(std::string_view uri) {
  if (!is_web_link(uri)) return "only http and https links can be opened";
  const std::string text(uri);
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw_error) == FALSE) {
    GErrorPtr error(raw_error);
    return std::string("could not open the link: ") +
           (error ? error->message : "no application for web links");
  }
  return std::nullopt;
}

}  // namespace quill::desktop
