#include "config/credential_redaction.hpp"

#include <gtest/gtest.h>

namespace quill::core {
namespace {

LibrarySource navidrome(std::string base_url, std::string password) {
  return LibrarySource::Navidrome{std::move(base_url), "u", std::move(password)};
}

TEST(CredentialRedaction, CredentialsLeaveAsThePlaceholder) {
  AppConfig config;
  EXPECT_EQ(redact_credentials(config), config) << "no source";
  config.library_source = LibrarySource::Folder{"/music"};
  EXPECT_EQ(redact_credentials(config), config) << "a folder has no credential";
  config.library_source = navidrome("http://a", "");
  EXPECT_EQ(redact_credentials(config), config) << "an empty credential stays empty";

  config.library_source = LibrarySource::Plex{"http://p", "S", "m", "u", "token", "c", {"1"}};
  const AppConfig redacted = redact_credentials(config);
  EXPECT_EQ(redacted.library_source->as<LibrarySource::Plex>()->access_token, kRedactedCredential);
  EXPECT_EQ(config.library_source->as<LibrarySource::Plex>()->access_token, "token");
}

TEST(CredentialRedaction, ThePlaceholderStandsOnlyForTheSameAccount) {
  AppConfig stored;
  stored.library_source = navidrome("http://a", "secret");
  const std::string placeholder(kRedactedCredential);
  const struct {
    LibrarySource incoming;
    std::string expected;
  } cases[] = {
      {navidrome("http://a", placeholder), "secret"},
      {navidrome("http://a", "new"), "new"},
      {navidrome("http://b", placeholder), ""},
      {LibrarySource::Jellyfin{"http://a", "id", "u", placeholder, "d", {}}, ""},
  };
  for (const auto& c : cases) {
    AppConfig incoming;
    incoming.library_source = c.incoming;
    restore_redacted_credentials(incoming, stored);
    EXPECT_EQ(*incoming.library_source->credential(), c.expected);
  }
  AppConfig without_source;
  AppConfig incoming;
  incoming.library_source = navidrome("http://a", placeholder);
  restore_redacted_credentials(incoming, without_source);
  EXPECT_EQ(*incoming.library_source->credential(), "");
}

}  // namespace
}  // namespace quill::core
