/*
 * Builds the script that gives the page its settings, song metadata and media endpoint as globals.
 * Each value is written as JSON, then wrapped in an expression that decodes it from Base64 in the
 * page.
 */
#include "shell/page_globals.hpp"

#include <glib.h>

#include "config/credential_redaction.hpp"
#include "json/writer.hpp"
#include "webview/gobject_ptr.hpp"

namespace quill::desktop {

namespace {

std::string base64(const std::string& text) {
  // GLib allocates the encoded text and leaves it to the caller, so it is held here until the
  // returned string has copied it.
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size()));
  return encoded.get();
}

// atob yields one character per byte; decoding those bytes as UTF-8 restores the text.
std::string parse_expression(const std::string& json_text) {
  // Base64 contains neither quotes nor backslashes, so the single-quoted literal needs no
  // escaping: the JSON {} travels as 'e30='.
  return "JSON.parse(new TextDecoder().decode(Uint8Array.from(atob('" + base64(json_text) +
         "'), (c) => c.charCodeAt(0))))";
}

}  // namespace

std::string page_globals_script(const core::AppConfig& config, const core::SongsMeta& meta,
                                const core::MediaEndpoint& endpoint) {
  const std::string config_json =
      json::encode_text([&](json::Encoder& e) { core::encode_settings_for_page(e, config); });
  const std::string meta_json = core::songs_meta_to_json(meta);
  const std::string endpoint_json =
      json::encode_text([&](json::Encoder& e) { core::encode_media_endpoint(e, endpoint); });
  return "window.__QUILLBORANT_APP_CONFIG__ = " + parse_expression(config_json) +
         "; window.__QUILLBORANT_SONGS_META__ = " + parse_expression(meta_json) +
         "; window.__QUILLBORANT_MEDIA_ENDPOINT__ = " + parse_expression(endpoint_json) + ";";
}

}  // namespace quill::desktop
