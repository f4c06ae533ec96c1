#pragma once

#include <string_view>

#include "config/app_config.hpp"
#include "json/writer.hpp"

namespace quill::core {

// Settings that leave the core toward a page carry no credential: the library source's token or
// password is replaced by this text. A page that saves such settings back sends the same text,
// which then stands for the credential already stored.
inline constexpr std::string_view kRedactedCredential = "[redacted]";

// The page's view of the settings, in whichever form `e` writes (an answer's value, the text of
// the page's start-up globals): every key of encode_app_config, with the library source's
// credential replaced by kRedactedCredential (an empty one stays empty; a folder has none). Every
// road that hands settings to a page writes them here, and nowhere else. Fails (json::Error) only
// for a path without a Unicode text form.
void encode_settings_for_page(json::Encoder& e, const AppConfig& config);

// Settings sent back by a page: a credential that is kRedactedCredential becomes the credential of
// `stored` when both sources name the same account (same kind, base_url and username), and the
// empty text otherwise, so that the placeholder never becomes a credential itself. Any other
// credential is kept as sent.
void restore_redacted_credentials(AppConfig& incoming, const AppConfig& stored);

}  // namespace quill::core
