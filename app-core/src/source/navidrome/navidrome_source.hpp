#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/library_source.hpp"
#include "song/song.hpp"
#include "source/navidrome/subsonic_client.hpp"
#include "source/remote/media_server_sync.hpp"
#include "source/remote/remote_network.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// The stored account of a Navidrome library.
struct NavidromeSourceConfig {
  std::string base_url;
  std::string username;
  std::string password;
  friend bool operator==(const NavidromeSourceConfig&, const NavidromeSourceConfig&) = default;
};

// The account of a Navidrome library source; none for any other kind.
std::optional<NavidromeSourceConfig> navidrome_config_from_source(const LibrarySource& source);

// A library kept on a Navidrome (Subsonic API) server. Holds its account and two clients (JSON
// and covers; downloads) and nothing that changes, so its operations may run on different
// threads at once.
class NavidromeSource final : public SourceProvider {
 public:
  explicit NavidromeSource(NavidromeSourceConfig config,
                           const RemoteNetwork& network = remote_network());

  SourceKind kind() const override { return SourceKind::Navidrome; }
  // "Navidrome: <base URL without trailing '/'>".
  std::string label() const override;
  // The signed ping; throws CoreError with its reason when the server refuses. Blocking.
  void check_reachable() const override;
  // The media-server sync (sync_media_server) over the album list and each album's songs. Scan
  // thread; blocking.
  void sync(const SyncContext& context) override;
  // Reads the song again into `song`; on failure the song is left as it was. Blocking.
  void refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) override;
  // The song's audio file in the cache's "sources" folder, downloaded when missing. Blocking.
  std::filesystem::path download_source(const Song& song,
                                        const std::filesystem::path& songs_cache_dir) override;
  // Navidrome songs are audio only: never a stream.
  std::optional<RemoteStream> stream_video(const Song& song,
                                           const std::optional<std::string>& range) override;

  const NavidromeSourceConfig& config() const noexcept { return config_; }
  const SubsonicClient& api() const noexcept { return api_; }
  const SubsonicClient& download() const noexcept { return download_; }
  const RemoteNetwork& network() const noexcept { return network_; }

 private:
  NavidromeSourceConfig config_;
  RemoteNetwork network_;
  SubsonicClient api_;
  SubsonicClient download_;
};

std::unique_ptr<SourceProvider> new_navidrome_source(
    NavidromeSourceConfig config, const RemoteNetwork& network = remote_network());

// As non_blank_or, and the fallback also for the placeholders "[Unknown Artist]" and
// "[Unknown Album]".
std::string non_placeholder_or(const std::optional<std::string>& text, std::string_view fallback);

// The Subsonic song as the sync reads it: its song (none when its id is empty), without a cover,
// and its cover id. Asks the server nothing.
MediaItem navidrome_media_item(const SubsonicSong& entry,
                               const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
