#include "source/factory/source_factory.hpp"

#include <gtest/gtest.h>

#include "core_error/core_error.hpp"

namespace quill::core {
namespace {

TEST(SourceProvider, BuiltFromTheConfiguredSource) {
  EXPECT_EQ(build_source_provider(AppConfig{}), nullptr);

  AppConfig folder;
  folder.library_source = LibrarySource::Folder{"/music/Library/"};
  const auto provider = build_source_provider(folder);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->kind(), SourceKind::Folder);
  // The label is the configured text unchanged: another spelling of the folder is another
  // source to the scanner.
  EXPECT_EQ(provider->label(), "/music/Library/");

  AppConfig plex;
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

  struct Case {
    LibrarySource source;
    const char* message;
  };
  const Case cases[] = {
      {LibrarySource::Jellyfin{.base_url = "http://j"}, "Jellyfin libraries are not supported yet"},
      {LibrarySource::Navidrome{.base_url = "http://n"},
       "Navidrome libraries are not supported yet"},
  };
  for (const auto& c : cases) {
    AppConfig settings;
    settings.library_source = c.source;
    try {
      build_source_provider(settings);
      ADD_FAILURE() << c.message;
    } catch (const CoreError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quill::core
