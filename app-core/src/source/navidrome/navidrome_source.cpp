/*
 * Makes a Navidrome server usable as a song library through the Subsonic API. The source holds the
 * account and its clients, while NavidromeKind, a short-lived adapter around it, answers the
 * shared media-server sync: albums page by page, their songs, covers and playlists. Sync and
 * refresh both turn a server entry into a song through navidrome_media_item, which derives the
 * file hash, path and origin from the entry. A later download rebuilds the same file name from
 * that hash and the origin's container.
 */
#include "source/navidrome/navidrome_source.hpp"

#include <array>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "source/navidrome/navidrome_sign_in.hpp"
#include "source/remote/remote_answers.hpp"
#include "source/remote/remote_files.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

// Used both as the "size" sent to the server and as the page size reported to the sync, so the two
// cannot drift apart.
constexpr std::size_t kAlbumPageSize = 500;

std::optional<std::string> cover_tag_of(const SubsonicSong& entry) {
  if (entry.cover_art && !entry.cover_art->empty()) return entry.cover_art;
  return std::nullopt;
}

// Null for a song of another origin; callers must test it before reading the item id or container.
const SongOrigin::Navidrome* navidrome_origin(const Song& song) {
  return song.origin.as<SongOrigin::Navidrome>();
}

// The cover art of `tag` at 300 pixels, at most kCoverByteLimit bytes. Throws CoreError.
std::string download_navidrome_cover(const SubsonicClient& api, std::string_view tag) {
  const std::array<QueryPair, 2> query = {QueryPair{"id", std::string(tag)},
                                          QueryPair{"size", "300"}};
  return subsonic_get_bytes(api, "download cover", "/rest/getCoverArt", query);
}

// What the media-server sync needs from a Subsonic server: the album list, page by page, and
// the songs of each album.
class NavidromeKind final : public MediaServerKind {
 public:
  // Keeps only a reference to the source, which must outlive this object. Both places that build
  // one do so inside a method of that source, for a single call.
  NavidromeKind(const NavidromeSource& source, std::filesystem::path cache_dir)
      : source_(source), cache_dir_(std::move(cache_dir)) {}

  std::string_view origin_kind() const override { return "navidrome"; }
  std::string label() const override { return source_.label(); }
  // One default listing stands for the whole server, which is why list_page ignores its listing
  // argument.
  std::vector<MediaListing> listings() const override { return {MediaListing{}}; }
  std::string done_line(std::uint64_t seen, std::uint64_t) const override {
    return "[navidrome] Sync done \xE2\x80\x94 saw " + std::to_string(seen) + " songs";
  }
  std::size_t page_size() const override { return kAlbumPageSize; }
  // `start` counts albums, not songs. A page with two albums of 10 and 12 songs yields two entries
  // and 22 announced songs.
  MediaPage list_page(const MediaListing&, std::uint64_t start) const override {
    const std::array<QueryPair, 3> query = {QueryPair{"type", "alphabeticalByName"},
                                            QueryPair{"size", std::to_string(kAlbumPageSize)},
                                            QueryPair{"offset", std::to_string(start)}};
    const AlbumList2 answer = subsonic_get_json(source_.api(), "list albums", "/rest/getAlbumList2",
                                                query, read_album_list_answer);
    MediaPage page;
    for (const AlbumSummary& album : answer.album) {
      page.entries.push_back(album.id);
      page.announced_songs += album.song_count;
    }
    return page;
  }
  bool entries_are_albums() const override { return true; }
  std::vector<MediaItem> album_items(const std::string& album) const override {
    const std::array<QueryPair, 1> query = {QueryPair{"id", album}};
    std::vector<MediaItem> out;
    // The loop ranges over a member of the returned answer, which keeps the whole answer alive
    // until the loop ends. Reaching the list through a function that returns a reference would not
    // do so before C++23.
    for (const SubsonicSong& entry : subsonic_get_json(source_.api(), "list album songs",
                                                       "/rest/getAlbum", query, read_album_answer)
                                         .song) {
      out.push_back(navidrome_media_item(entry, cache_dir_));
    }
    return out;
  }
  std::string fetch_cover(std::string_view, std::string_view tag) const override {
    return download_navidrome_cover(source_.api(), tag);
  }
  // The song: error code 70 when the server has no such song. Only the envelope is read.
  bool has_item(const std::string& id) const override {
    const std::array<QueryPair, 1> query = {QueryPair{"id", id}};
    try {
      subsonic_get_json(source_.api(), "look up song", "/rest/getSong", query, read_ping_answer);
      return true;
    } catch (const NotFoundAnswer&) {
      // Only the "not found" answer means the song is gone. Other failures pass through as
      // exceptions, so a broken connection is not mistaken for a deleted song.
      return false;
    }
  }
  std::vector<MediaPlaylist> list_playlists() const override {
    std::vector<MediaPlaylist> out;
    for (const PlaylistSummary& summary :
         subsonic_get_json(source_.api(), "list playlists", "/rest/getPlaylists", {},
                           read_playlists_answer)
             .playlist) {
      out.push_back({summary.id, summary.name});
    }
    return out;
  }
  // Keeps the server's order and any repeated song, since both belong to the playlist.
  std::vector<std::string> playlist_entries(const MediaPlaylist& playlist) const override {
    const std::array<QueryPair, 1> query = {QueryPair{"id", playlist.id}};
    std::vector<std::string> out;
    for (const SubsonicSong& entry :
         subsonic_get_json(source_.api(), "list playlist songs", "/rest/getPlaylist", query,
                           read_playlist_answer)
             .entry) {
      out.push_back(entry.id);
    }
    return out;
  }

 private:
  const NavidromeSource& source_;
  std::filesystem::path cache_dir_;
};

}  // namespace

std::optional<NavidromeSourceConfig> navidrome_config_from_source(const LibrarySource& source) {
  const auto* navidrome = source.as<LibrarySource::Navidrome>();
  if (navidrome == nullptr) return std::nullopt;
  return NavidromeSourceConfig{navidrome->base_url, navidrome->username, navidrome->password};
}

// The credentials are read from config_, because the parameter has already been moved from. This
// relies on config_ being declared before the clients, as members are initialized in the order of
// their declaration.
NavidromeSource::NavidromeSource(NavidromeSourceConfig config, const RemoteNetwork& network)
    : config_(std::move(config)),
      network_(network),
      api_(new_subsonic_api_client(
          config_.base_url, new_subsonic_credentials(config_.username, config_.password), network)),
      download_(new_subsonic_download_client(
          config_.base_url, new_subsonic_credentials(config_.username, config_.password),
          network)) {}

std::unique_ptr<SourceProvider> new_navidrome_source(NavidromeSourceConfig config,
                                                     const RemoteNetwork& network) {
  return std::make_unique<NavidromeSource>(std::move(config), network);
}

std::string NavidromeSource::label() const {
  return "Navidrome: " + api_.base_url();
}

// The health check reports a refusal as a value; here it becomes the exception the source
// interface expects, with the same reason as its text.
void NavidromeSource::check_reachable() const {
  const NavidromeHealth health = navidrome_health_check(config_, network_);
  if (!health.reachable) throw CoreError::message(health.error.value_or("Navidrome unreachable"));
}

void NavidromeSource::sync(const SyncContext& context) {
  // The temporary adapter lives until the end of this statement, and so for the whole sync.
  sync_media_server(NavidromeKind(*this, context.cache_dir), context);
}

void NavidromeSource::refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) {
  const SongOrigin::Navidrome* origin = navidrome_origin(song);
  if (origin == nullptr) {
    throw CoreError::message("Navidrome source asked to refresh a non-Navidrome song");
  }
  const std::array<QueryPair, 1> query = {QueryPair{"id", origin->item_id}};
  // The request comes before anything touches `song`, so a failed or unreadable answer throws with
  // the song unchanged.
  const SubsonicSong entry =
      subsonic_get_json(api_, "get song", "/rest/getSong", query, read_song_answer);
  const NavidromeKind kind(*this, songs_cache_dir);
  refresh_media_song(kind, song, navidrome_media_item(entry, songs_cache_dir), origin->cover_tag,
                     songs_cache_dir);
}

std::filesystem::path NavidromeSource::download_source(
    const Song& song, const std::filesystem::path& songs_cache_dir) {
  // Comes before the origin test, so a song whose file is already there is served without a
  // request, whatever its origin.
  if (is_existing_file(song.path)) return song.path;
  const SongOrigin::Navidrome* origin = navidrome_origin(song);
  if (origin == nullptr) throw CoreError::message("download_source called on non-Navidrome song");
  // song.path may name a file in another cache folder, so the path is worked out again for the
  // folder given here and tested before downloading.
  const std::filesystem::path target =
      remote_source_file_path(songs_cache_dir, song.file_hash, origin->container);
  if (is_existing_file(target)) return target;
  log_info("[navidrome] Downloading source for " + origin->item_id);
  const std::array<QueryPair, 1> query = {QueryPair{"id", origin->item_id}};
  subsonic_download_to_file(download_, "download source", "/rest/download", query, target);
  log_info("[navidrome] Saved source to " + target.string());
  return target;
}

std::optional<RemoteStream> NavidromeSource::stream_video(const Song&,
                                                          const std::optional<std::string>&) {
  return std::nullopt;
}

// Compares the trimmed text exactly, case included, and accepts either placeholder for either
// field: " [Unknown Album] " gives the fallback, while "[unknown album]" is kept as a name.
std::string non_placeholder_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (text) {
    const std::string_view trimmed = trim_unicode_white_space(*text);
    if (trimmed == "[Unknown Artist]" || trimmed == "[Unknown Album]") return std::string(fallback);
  }
  return non_blank_or(text, fallback);
}

MediaItem navidrome_media_item(const SubsonicSong& entry,
                               const std::filesystem::path& songs_cache_dir) {
  MediaItem out{entry.id, std::nullopt, cover_tag_of(entry)};
  // The file hash and the origin are both built from the id, so an entry without one gets no song,
  // though its cover tag is still returned.
  if (entry.id.empty()) return out;
  Song song;
  song.file_hash = remote_file_hash(SongOriginKind::Navidrome, entry.id);
  song.title = non_blank_or(entry.title, "Unknown");
  song.artist = non_placeholder_or(entry.artist, "Unknown Artist");
  song.album = non_placeholder_or(entry.album, "Unknown Album");
  song.duration_secs = entry.duration ? static_cast<double>(*entry.duration) : 0.0;
  std::optional<std::string> container = entry.suffix;
  // An empty suffix must become no container before the path is built. The same value goes into
  // both path and origin, and download_source derives its target from the origin, so a difference
  // would make it look for another file.
  if (container && container->empty()) container.reset();
  song.path = remote_source_file_path(songs_cache_dir, song.file_hash, container);
  // The container is moved only here, after the path has used it, while the cover tag is copied
  // because `out` still needs its own.
  song.origin = SongOrigin::Navidrome{entry.id, std::move(container), out.cover_tag};
  out.song = std::move(song);
  return out;
}

}  // namespace quill::core
