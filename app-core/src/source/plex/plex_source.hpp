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
#include "source/source_provider.hpp"

namespace quill::core {

// Largest cover image taken from a server.
inline constexpr std::size_t kPlexCoverLimit = 20 * 1024 * 1024;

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
  // Lists the selected sections' tracks and music videos, stores the new ones, refreshes changed
  // covers, removes the songs the server no longer lists (only after a complete listing), and
  // replaces the playlists with the server's audio playlists. Scan thread; blocking.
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

// The song of a track or music video; none for any other item, an item without id or without a
// usable media part (an unsafe part path is logged). The cover is `existing_cover` when given,
// else fetched from the item's thumbnail. Makes no request but the cover's.
std::optional<Song> plex_item_to_song(const PlexSource& source, const PlexMetadata& item,
                                      const std::filesystem::path& songs_cache_dir,
                                      const std::optional<std::filesystem::path>& existing_cover);

// Fetches the thumbnail and keeps it in the songs cache as "<first 32 hex digits of the BLAKE3 of
// the bytes>_cover.<jpg|png|webp>", named by the image's real format, so that items with the same
// picture share one file. None when the path is unsafe, the fetch fails, the body is empty, over
// kPlexCoverLimit or not a JPEG, PNG or WebP image, or the file cannot be written.
std::optional<std::filesystem::path> download_plex_cover(
    const PlexSource& source, const std::filesystem::path& songs_cache_dir, std::string_view thumb);

// "<songs cache>/sources/<file hash>.<container>", the container when it is ASCII letters and
// digits (and not empty), else "bin". Creates the folder, ignoring a failure.
std::filesystem::path plex_source_file_path(const std::filesystem::path& songs_cache_dir,
                                            std::string_view file_hash,
                                            const std::optional<std::string>& container);

}  // namespace quill::core
