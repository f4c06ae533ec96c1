/*
 * Turns the configured library source into the provider object that serves it, from settings
 * passed in or loaded on the spot.
 */
#include "source/factory/source_factory.hpp"

#include "config/config_file.hpp"
#include "core_error/core_error.hpp"
#include "source/folder/folder_source.hpp"
#include "source/jellyfin/jellyfin_source.hpp"
#include "source/navidrome/navidrome_source.hpp"
#include "source/plex/plex_network.hpp"
#include "source/plex/plex_source.hpp"

namespace quill::core {

std::unique_ptr<SourceProvider> build_source_provider(const AppConfig& settings) {
  if (!settings.library_source) return nullptr;
  const LibrarySource& source = *settings.library_source;
  // Each case reads the source as the type its kind names. The results are dereferenced untested,
  // so a new case must pair a kind with its own type.
  switch (source.kind()) {
    case LibrarySourceKind::Folder:
      return std::make_unique<FolderSource>(source.as<LibrarySource::Folder>()->path);
    case LibrarySourceKind::Jellyfin:
      return new_jellyfin_source(*jellyfin_config_from_source(source));
    case LibrarySourceKind::Navidrome:
      return new_navidrome_source(*navidrome_config_from_source(source));
    case LibrarySourceKind::Plex:
      return std::make_unique<PlexSource>(*source.as<LibrarySource::Plex>(), plex_network());
  }
  // Reached only by a kind value outside the cases above.
  return nullptr;
}

std::unique_ptr<SourceProvider> load_active_source_provider() {
  return build_source_provider(load_app_config());
}

}  // namespace quill::core
