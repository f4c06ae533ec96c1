/*
 * Swaps a library source's credential for a fixed placeholder on the way out to a page and puts
 * the stored one back when the page returns it. Both directions reach the secret through
 * LibrarySource::credential(), and the way back also demands a matching account.
 */
#include "config/credential_redaction.hpp"

#include <optional>
#include <string>
#include <variant>

namespace quill::core {

namespace {

// Base URL and user name of an account source; none for a folder.
struct Account {
  std::string_view base_url;
  std::string_view username;
};

std::optional<Account> account_of(const LibrarySource& source) {
  return std::visit(
      [](const auto& item) -> std::optional<Account> {
        // A source type with base_url must also have username, or this branch does not compile.
        // The views borrow from the source.
        if constexpr (requires { item.base_url; }) {
          return Account{item.base_url, item.username};
        } else {
          return std::nullopt;
        }
      },
      source.item);
}

bool same_account(const LibrarySource& a, const LibrarySource& b) {
  if (a.kind() != b.kind()) return false;
  const std::optional<Account> x = account_of(a);
  const std::optional<Account> y = account_of(b);
  return x && y && x->base_url == y->base_url && x->username == y->username;
}

AppConfig redact_credentials(AppConfig config) {
  if (config.library_source) {
    std::string* credential = config.library_source->credential();
    if (credential != nullptr && !credential->empty()) *credential = kRedactedCredential;
  }
  return config;
}

}  // namespace

void encode_settings_for_page(json::Encoder& e, const AppConfig& config) {
  encode_app_config(e, redact_credentials(config));
}

void restore_redacted_credentials(AppConfig& incoming, const AppConfig& stored) {
  if (!incoming.library_source) return;
  std::string* credential = incoming.library_source->credential();
  if (credential == nullptr || *credential != kRedactedCredential) return;
  // Stays null when the account differs: a changed base_url sent with the placeholder ends with an
  // empty credential, not the old server's token.
  const std::string* kept = nullptr;
  if (stored.library_source && same_account(*incoming.library_source, *stored.library_source)) {
    kept = stored.library_source->credential();
  }
  *credential = kept != nullptr ? *kept : std::string();
}

}  // namespace quill::core
