/*
 * Checks that the configured library source decides which provider is built, and that kind and
 * label come out right for each. The providers are only built and asked for these two values; no
 * sync is run.
 */
#include "source/factory/source_factory.hpp"

#include <gtest/gtest.h>

#include "core_error/core_error.hpp"

namespace quill::core {
namespace {

TEST(SourceProvider, BuiltFromTheConfiguredSource) {
  // A configuration without a source gives a null provider and no error, so callers have to test
  // for it.
  EXPECT_EQ(build_source_provider(AppConfig{}), nullptr);

  AppConfig folder;
  folder.library_source = LibrarySource::Folder{"/music/Library/"};
  const auto provider = build_source_provider(folder);
  // A fatal assertion, since the next lines dereference the provider.
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->kind(), SourceKind::Folder);
  // The label is the configured text unchanged: another spelling of the folder is another
  // source to the scanner.
  EXPECT_EQ(provider->label(), "/music/Library/");

  AppConfig plex;
  // The label is made from the server name and the machine id; the address does not appear in it.
  plex.library_source = LibrarySource::Plex{.base_url = "http://p/",
                                            .server_name = "Den",
                                            .machine_id = "m1",
                                            .access_token = "t",
                                            .client_id = "c",
                                            .section_ids = {"1"}};
  const auto plex_provider = build_source_provider(plex);
  ASSERT_NE(plex_provider, nullptr);
  EXPECT_EQ(plex_provider->kind(), SourceKind::Plex);
  EXPECT_EQ(plex_provider->label(), "Plex: Den (m1)");

  // The media-server sources make no request when built.
  AppConfig jellyfin;
  // Unlike a folder path, the address loses its trailing slashes in the label, both of them here.
  jellyfin.library_source = LibrarySource::Jellyfin{.base_url = "http://127.0.0.1:1//"};
  const auto jellyfin_provider = build_source_provider(jellyfin);
  ASSERT_NE(jellyfin_provider, nullptr);
  EXPECT_EQ(jellyfin_provider->kind(), SourceKind::Jellyfin);
  EXPECT_EQ(jellyfin_provider->label(), "Jellyfin: http://127.0.0.1:1");

  AppConfig navidrome;
  navidrome.library_source = LibrarySource::Navidrome{.base_url = "http://127.0.0.1:1/"};
  const auto navidrome_provider = build_source_provider(navidrome);
  ASSERT_NE(navidrome_provider, nullptr);
  EXPECT_EQ(navidrome_provider->kind(), SourceKind::Navidrome);
  EXPECT_EQ(navidrome_provider->label(), "Navidrome: http://127.0.0.1:1");
}

}  // namespace
}  // namespace quill::core
