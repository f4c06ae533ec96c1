/*
 * Checks that library credentials do not leave the settings module in readable form. Encoding for
 * a page swaps a non-empty credential for a fixed placeholder, and when settings come back,
 * restore_redacted_credentials replaces that placeholder with the stored value if the account is
 * the same. A separate test scans the source tree for calls that would write the stored form
 * directly.
 */
#include "config/credential_redaction.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json/writer.hpp"

namespace quill::core {
namespace {

namespace fs = std::filesystem;

// The user name is fixed, so two of these sources differ only in server and password.
LibrarySource navidrome(std::string base_url, std::string password) {
  return LibrarySource::Navidrome{std::move(base_url), "u", std::move(password)};
}

std::string page_text(const AppConfig& config) {
  return json::encode_text([&](json::Encoder& e) { encode_settings_for_page(e, config); });
}

// The unredacted encoding, used as the yardstick: the page text must equal it except for the
// credential.
std::string stored_text(const AppConfig& config) {
  return json::encode_text([&](json::Encoder& e) { encode_app_config(e, config); });
}

TEST(CredentialRedaction, CredentialsLeaveAsThePlaceholder) {
  AppConfig config;
  EXPECT_EQ(page_text(config), stored_text(config)) << "no source";
  config.library_source = LibrarySource::Folder{"/music"};
  EXPECT_EQ(page_text(config), stored_text(config)) << "a folder has no credential";
  config.library_source = navidrome("http://a", "");
  EXPECT_EQ(page_text(config), stored_text(config)) << "an empty credential stays empty";

  config.library_source = LibrarySource::Plex{"http://p", "S", "m", "u", "token", "c", {"1"}};
  AppConfig redacted = config;
  redacted.library_source->as<LibrarySource::Plex>()->access_token = kRedactedCredential;
  EXPECT_EQ(page_text(config), stored_text(redacted));
  // Redaction must affect the output only, or the running program would lose its token.
  EXPECT_EQ(config.library_source->as<LibrarySource::Plex>()->access_token, "token");
  // The value form, as the commands answer, hides it as well.
  const json::Value value =
      json::encode_value([&](json::Encoder& e) { encode_settings_for_page(e, config); });
  EXPECT_EQ(value.find("library_source")->find("access_token")->as_string(), "[redacted]");
}

// Settings reach a page only through encode_settings_for_page: outside the settings module, no
// source writes the stored form (credentials and all) that the settings file holds.
TEST(CredentialRedaction, NoOtherRoadWritesTheStoredSettings) {
  const fs::path source = QUILL_SOURCE_DIR;
  // Matches a name directly followed by an opening parenthesis, in comments and declarations as
  // well as in calls.
  const std::regex stored_form(
      R"(\b(encode_app_config|write_app_config_json|app_config_to_value)\()");
  std::vector<std::string> found;
  for (const char* root : {"app-core/src", "app-api/src", "client/src-desktop/src",
                           "client/src-server/src", "client/e2e/server"}) {
    // Throws if a root does not exist, so a renamed directory fails the test instead of being
    // passed over.
    for (const auto& entry : fs::recursive_directory_iterator(source / root)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) {
        continue;
      }
      // Skips files directly in this directory; those in a subdirectory of it are still searched.
      if (path.parent_path() == source / "app-core/src/config") continue;
      std::ifstream in(path);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (std::regex_search(line, stored_form)) {
          found.push_back(fs::relative(path, source).string() + ":" + std::to_string(number));
        }
      }
    }
  }
  std::ostringstream shown;
  for (const std::string& place : found) shown << place << "\n";
  EXPECT_TRUE(found.empty()) << "settings written without encode_settings_for_page:\n"
                             << shown.str();
}

TEST(CredentialRedaction, ThePlaceholderStandsOnlyForTheSameAccount) {
  AppConfig stored;
  stored.library_source = navidrome("http://a", "secret");
  const std::string placeholder(kRedactedCredential);
  // The placeholder brings back "secret" for the same server, while a new password wins over the
  // stored one. Another server or another kind of source gets an empty credential, so the secret
  // is not sent elsewhere.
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
  // With nothing stored the placeholder must still be cleared, or it would be saved as if it were
  // the password.
  AppConfig without_source;
  AppConfig incoming;
  incoming.library_source = navidrome("http://a", placeholder);
  restore_redacted_credentials(incoming, without_source);
  EXPECT_EQ(*incoming.library_source->credential(), "");
}

}  // namespace
}  // namespace quill::core
