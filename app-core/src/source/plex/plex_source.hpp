#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "source/plex/plex_client.hpp"
#include "source/plex/plex_network.hpp"
#include "source/plex/plex_records.hpp"
#include "source/plex/plex_results.hpp"
#include "source/remote/media_server_sync.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// The configured Plex library as a song source. Holds its settings and two clients (JSON and
// covers; downloads and streams) and nothing that changes, so its operations may run on
// different threads at once.
class PlexSource final : public SourceProvider {
 public:
  PlexSource(PlexSourceConfig config, const PlexNetwork& network);

  SourceKind kind() const override { return SourceKind::Plex; }
  // "Plex: <server name> (<machine id, or the base URL when it is empty>)".
  std::string label() const override;
  // Asks the server for its identity; throws CoreError Plex "verify server" when it does not
  // answer. Blocking.
  void check_reachable() const override;
  // The media-server sync (sync_media_server) over the selected sections' tracks and music
  // videos, and the server's audio playlists. Scan thread; blocking.
  void sync(const SyncContext& context) override;
  // Reads the item again into `song` (title, artist, album, duration, cover, video flag,
  // origin); on failure the song is left as it was. Blocking.
  void refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) override;
  // The downloaded media file in the cache's "sources" folder; downloads it when the song's path
  // is not a file yet. Blocking.
  std::filesystem::path download_source(const Song& song,
                                        const std::filesystem::path& songs_cache_dir) override;
  // An open stream of a Plex music video, the range passed on; none for other songs. Blocking
  // until the answer's head has arrived.
  std::optional<RemoteStream> stream_video(const Song& song,
                                           const std::optional<std::string>& range) override;

  const PlexSourceConfig& config() const noexcept { return config_; }
  const PlexClient& api() const noexcept { return api_; }
  const PlexClient& media() const noexcept { return media_; }

 private:
  PlexSourceConfig config_;
  PlexClient api_;
  PlexClient media_;
};

// A listed item as the sync reads it: the song of a track or music video (none for any other
// item, an item without id or without a usable media part; an unsafe part path is logged),
// without a cover, and its thumbnail as the cover tag when that is a safe path. Asks the server
// nothing.
MediaItem plex_media_item(const PlexMetadata& item, const std::filesystem::path& songs_cache_dir);

// The thumbnail's bytes, at most kCoverByteLimit. Throws CoreError for an unsafe path or a failed
// fetch. Blocking.
std::string download_plex_cover(const PlexClient& api, std::string_view thumb);

}  // namespace quill::core
