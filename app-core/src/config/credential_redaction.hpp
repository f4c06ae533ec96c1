#pragma once

#include <string_view>

#include "config/app_config.hpp"

namespace quill::core {

// Settings that leave the core toward a page carry no credential: the library source's token or
// password is replaced by this text. A page that saves such settings back sends the same text,
// which then stands for the credential already stored.
inline constexpr std::string_view kRedactedCredential = "[redacted]";

// `config` with the library source's credential replaced by kRedactedCredential; an empty
// credential stays empty, and settings without a source or with a folder are unchanged.
AppConfig redact_credentials(AppConfig config);

// Settings sent back by a page: a credential that is kRedactedCredential becomes the credential of
// `stored` when both sources name the same account (same kind, base_url and username), and the
// empty text otherwise, so that the placeholder never becomes a credential itself. Any other
// credential is kept as sent.
void restore_redacted_credentials(AppConfig& incoming, const AppConfig& stored);

}  // namespace quill::core
