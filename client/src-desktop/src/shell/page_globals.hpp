#pragma once

#include <string>

#include "config/app_config.hpp"
#include "media_server/media_server.hpp"
#include "song/library_listing.hpp"

namespace quill::desktop {

// The main window's init script: window.__QUILLBORANT_APP_CONFIG__, __QUILLBORANT_SONGS_META__
// and __QUILLBORANT_MEDIA_ENDPOINT__, each JSON.parse(atob('<Base64 of the compact JSON>')), so
// that no text in the settings can end the script and non-ASCII text arrives whole (atob gives
// bytes, which TextDecoder turns back into UTF-8 text). The settings leave without the stored
// credential, as every settings answer to a page does. Throws json::Error when a value cannot
// be written as JSON. Any thread.
std::string page_globals_script(const core::AppConfig& config, const core::SongsMeta& meta,
                                const core::MediaEndpoint& endpoint);

}  // namespace quill::desktop
