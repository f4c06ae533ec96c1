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

  // The media-server sources make no request when built.
  AppConfig jellyfin;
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

  struct Case {
    LibrarySource source;
    const char* message;
  };
  const Case cases[] = {
      {LibrarySource::Plex{.base_url = "http://p"}, "Plex libraries are not supported yet"},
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
