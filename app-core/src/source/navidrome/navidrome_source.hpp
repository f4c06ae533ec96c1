#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/library_source.hpp"
#include "song/song.hpp"
#include "source/navidrome/subsonic_client.hpp"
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
  // Lists every album page by page and the songs of each, stores the new ones, fetches changed
  // covers, removes the songs the server no longer lists (only after a complete listing) and
  // replaces the playlists. Scan thread; blocking.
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

// The Song of a Subsonic song, or none when its id is empty. A song with a cover id takes
// `reuse_cover` as its cover, or fetches its cover when there is none to reuse. Blocking.
std::optional<Song> navidrome_song_to_song(const SubsonicClient& api, const SubsonicSong& entry,
                                           const std::filesystem::path& songs_cache_dir,
                                           std::optional<std::filesystem::path> reuse_cover);

// Fetches the cover (size 300) into the songs cache; none when the request fails or the answer
// is no usable image. Nothing is logged. Blocking.
std::optional<std::filesystem::path> download_navidrome_cover(
    const SubsonicClient& api, const std::filesystem::path& songs_cache_dir,
    std::string_view cover_id);

}  // namespace quill::core
