#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/library_source.hpp"
#include "source/jellyfin/jellyfin_client.hpp"
#include "source/remote/remote_network.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// The settings a Jellyfin source is built from (the account name is not needed).
struct JellyfinSourceConfig {
  std::string base_url;
  std::string user_id;
  std::string access_token;
  std::string device_id;
  std::vector<std::string> library_ids;  // empty: the whole server

  friend bool operator==(const JellyfinSourceConfig&, const JellyfinSourceConfig&) = default;
};

// The settings of a Jellyfin library source; none for any other kind.
std::optional<JellyfinSourceConfig> jellyfin_config_from_source(const LibrarySource& source);

// A library kept on a Jellyfin server. Holds its settings and two clients (JSON and covers;
// downloads and streams) and nothing that changes, so its operations may run on different
// threads at once.
class JellyfinSource final : public SourceProvider {
 public:
  explicit JellyfinSource(JellyfinSourceConfig config,
                          const RemoteNetwork& network = remote_network());

  SourceKind kind() const override { return SourceKind::Jellyfin; }
  // "Jellyfin: <base URL without trailing '/'>".
  std::string label() const override;
  // The signed-in health check; throws CoreError with its reason when the server does not
  // accept the account. Blocking.
  void check_reachable() const override;
  // The media-server sync (sync_media_server) over the chosen libraries, or the whole server.
  // Scan thread; blocking.
  void sync(const SyncContext& context) override;
  // Reads the song's item again into `song`; on failure the song is left as it was. Blocking.
  void refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) override;
  // The song's media file in the cache's "sources" folder, downloaded when missing. Blocking.
  std::filesystem::path download_source(const Song& song,
                                        const std::filesystem::path& songs_cache_dir) override;
  // An open stream of a Jellyfin song's video, the range passed on when well-formed; none for
  // songs of other origins. Blocking until the answer's head has arrived.
  std::optional<RemoteStream> stream_video(const Song& song,
                                           const std::optional<std::string>& range) override;

  const JellyfinSourceConfig& config() const noexcept { return config_; }
  const JellyfinClient& api() const noexcept { return api_; }
  const JellyfinClient& stream() const noexcept { return stream_; }
  const RemoteNetwork& network() const noexcept { return network_; }

 private:
  JellyfinSourceConfig config_;
  RemoteNetwork network_;
  JellyfinClient api_;
  JellyfinClient stream_;
};

std::unique_ptr<SourceProvider> new_jellyfin_source(
    JellyfinSourceConfig config, const RemoteNetwork& network = remote_network());

// The query of one page of a library listing (a library id, or the whole server).
std::vector<QueryPair> jellyfin_listing_query(std::uint64_t start_index,
                                              const std::optional<std::string>& library_id);

}  // namespace quill::core
