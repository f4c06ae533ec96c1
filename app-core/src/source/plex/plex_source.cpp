/*
 * Connects a Plex server to the shared media-server sync and serves its songs for refresh,
 * download and video streaming. PlexKind supplies the requests that sync_media_server drives, and
 * plex_media_item turns each listed record into an item with its song and cover tag. refresh_song
 * uses the same conversion, so a refreshed song is built just like a newly listed one. JSON and
 * covers go through api_, downloads and streams through media_. Media paths named by the server
 * are checked before they are requested.
 */
#include "source/plex/plex_source.hpp"

#include <array>
#include <utility>

#include "core_error/core_error.hpp"
#include "library_db/records/remote_songs.hpp"
#include "log/log.hpp"
#include "song/song.hpp"
#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

// Sent as the container size and also returned by page_size(), by which the sync tells a short
// page from a full one, so both must stay the same number.
constexpr std::size_t kPageSize = 200;

// An unsafe path is treated as no thumbnail: the item is still listed, but the path never becomes
// a cover tag.
std::optional<std::string> safe_thumb(const PlexMetadata& item) {
  if (item.thumb && is_safe_plex_media_path(*item.thumb)) return item.thumb;
  return std::nullopt;
}

// What the media-server sync needs from a Plex Media Server: each selected section listed for
// its tracks and then for its music videos (optional: some servers do not list them).
class PlexKind final : public MediaServerKind {
 public:
  // Keeps a reference to the source, which must outlive this object; sync and refresh_song build
  // it for the length of one call.
  PlexKind(const PlexSource& source, std::filesystem::path cache_dir)
      : source_(source), cache_dir_(std::move(cache_dir)) {}

  std::string_view origin_kind() const override { return "plex"; }
  std::string label() const override { return source_.label(); }
  std::vector<MediaListing> listings() const override {
    const std::vector<std::string>& sections = source_.config().section_ids;
    // The sync asks for the listings before anything else, so this throw ends the run before any
    // stored song could look missing.
    if (sections.empty()) throw CoreError::message("Plex source has no selected music libraries");
    std::vector<MediaListing> out;
    for (const std::string& section : sections) {
      // Sections 3 and 5 give four listings: 3/10, 3/12, 5/10, 5/12. The last field marks a
      // listing optional: when it fails, the sync logs unavailable_line and removes no songs,
      // while a failure of the other kind ends the run.
      out.push_back({section, "10", false});
      out.push_back({section, "12", true});
    }
    return out;
  }
  std::string unavailable_line(const MediaListing& listing, const CoreError& error) const override {
    return "[plex] associated video scan unavailable for section " + listing.library.value_or("") +
           ": " + error.what();
  }
  std::size_t page_size() const override { return kPageSize; }
  // `start` counts entries, not pages: 450 items are read at 0, 200 and 400, and the last page of
  // 50 ends the listing.
  MediaPage list_page(const MediaListing& listing, std::uint64_t start) const override {
    const std::array<QueryPair, 4> query = {
        QueryPair{"type", listing.part}, QueryPair{"sort", "titleSort:asc"},
        QueryPair{"X-Plex-Container-Start", std::to_string(start)},
        QueryPair{"X-Plex-Container-Size", std::to_string(kPageSize)}};
    const MetadataEnvelope answer = plex_get_json(
        source_.api(), "list section items",
        "/library/sections/" + plex_path_segment(listing.library.value_or("")) + "/all", query,
        read_metadata_envelope);
    MediaPage page;
    page.total = answer.media_container.total_size;
    for (const PlexMetadata& item : answer.media_container.metadata) {
      // Every id is passed on, even when the item yields no song: the sync moves its start index
      // by these entries and compares the distinct ids with the total, so leaving some out would
      // make the listing look incomplete.
      page.entries.push_back(item.rating_key);
      page.items.push_back(plex_media_item(item, cache_dir_));
    }
    return page;
  }
  // The item id is not needed, as the cover tag is itself the path to fetch.
  std::string fetch_cover(std::string_view, std::string_view thumb) const override {
    return download_plex_cover(source_.api(), thumb);
  }
  // The item's metadata: 404 when the server has no such item.
  bool has_item(const std::string& id) const override {
    // Only NotFoundAnswer counts as gone. Other errors pass to the sync, which takes them as
    // confirming nothing and keeps the song.
    try {
      plex_get_json(source_.api(), "look up item", "/library/metadata/" + plex_path_segment(id), {},
                    read_metadata_envelope);
      return true;
    } catch (const NotFoundAnswer&) {
      return false;
    }
  }
  std::vector<MediaPlaylist> list_playlists() const override {
    const std::array<QueryPair, 1> audio = {QueryPair{"playlistType", "audio"}};
    std::vector<MediaPlaylist> out;
    for (const PlexMetadata& playlist :
         plex_get_json(source_.api(), "list playlists", "/playlists", audio, read_metadata_envelope)
             .media_container.metadata) {
      out.push_back({playlist.rating_key, playlist.title, playlist.key});
    }
    return out;
  }
  std::vector<std::string> playlist_entries(const MediaPlaylist& playlist) const override {
    const std::array<QueryPair, 1> size = {QueryPair{"X-Plex-Container-Size", "10000"}};
    // The server's own key is preferred; when it is absent or unsafe the path is built from the
    // id, as in /playlists/77/items for id 77.
    const std::string path = playlist.key && is_safe_plex_media_path(*playlist.key)
                                 ? *playlist.key
                                 : "/playlists/" + plex_path_segment(playlist.id) + "/items";
    std::vector<std::string> out;
    for (const PlexMetadata& entry :
         plex_get_json(source_.api(), "list playlist items", path, size, read_metadata_envelope)
             .media_container.metadata) {
      out.push_back(entry.rating_key);
    }
    return out;
  }

 private:
  const PlexSource& source_;
  std::filesystem::path cache_dir_;
};

}  // namespace

// The clients read config_, not the parameter, which has been moved from by then. This relies on
// config_ being declared before both clients.
PlexSource::PlexSource(PlexSourceConfig config, const PlexNetwork& network)
    : config_(std::move(config)),
      api_(new_plex_api_client(config_.base_url, config_.access_token, config_.client_id, network)),
      media_(new_plex_media_client(config_.base_url, config_.access_token, config_.client_id,
                                   network)) {}

// The sync also passes this text to set_library_meta with its song count, so another format would
// store the count under another name.
std::string PlexSource::label() const {
  return "Plex: " + config_.server_name + " (" +
         (config_.machine_id.empty() ? config_.base_url : config_.machine_id) + ")";
}

// The parsed identity is dropped; getting through the request without an exception is the whole
// check.
void PlexSource::check_reachable() const {
  plex_get_json(api_, "verify server", "/identity", {}, read_identity_envelope);
}

// Each early return keeps the id and cover tag but no song. The sync still marks such an id as
// seen, so a stored song whose record is unusable for now does not count as missing.
MediaItem plex_media_item(const PlexMetadata& item, const std::filesystem::path& songs_cache_dir) {
  MediaItem out{item.rating_key, std::nullopt, safe_thumb(item)};
  if (item.rating_key.empty()) return out;
  if (item.type != "track" && item.type != "clip") return out;
  const PlexPart* part = nullptr;
  // Takes the first part with a non-empty key, in listing order: keys "" and "/a" in the first
  // media give "/a". The inner break leaves only that media's parts, so the outer loop needs its
  // own.
  for (const PlexMedia& media : item.media) {
    for (const PlexPart& candidate : media.part) {
      if (!candidate.key.empty()) {
        part = &candidate;
        break;
      }
    }
    if (part != nullptr) break;
  }
  if (part == nullptr) return out;
  if (!is_safe_plex_media_path(part->key)) {
    log_warn("[plex] skipping item with unsafe media path");
    return out;
  }

  Song song;
  // The hash is derived from the origin kind and the item id, as no content has been downloaded at
  // this point.
  song.file_hash = remote_file_hash(SongOriginKind::Plex, item.rating_key);
  std::optional<std::string> container = part->container;
  // The part's own container wins. The result goes into both the path and the origin, from which
  // download_source builds the path again, so both must get the same value.
  if (!container && !item.media.empty()) container = item.media.front().container;
  song.path = remote_source_file_path(songs_cache_dir, song.file_hash, container);
  song.title = non_blank_or(item.title, "Unknown");
  song.artist = non_blank_or(item.grandparent_title ? item.grandparent_title : item.original_title,
                             "Unknown Artist");
  song.album = non_blank_or(item.parent_title, "Unknown Album");
  // Plex gives milliseconds: 215500 becomes 215.5 seconds, and a missing duration becomes 0.
  song.duration_secs = item.duration ? static_cast<double>(*item.duration) / 1000.0 : 0.0;
  song.is_video = item.type == "clip";
  // Moves the container away, so this must stay after the path is built. The cover tag is kept in
  // the origin for refresh_song to compare later.
  song.origin = SongOrigin::Plex{item.rating_key, part->key, std::move(container), out.cover_tag};
  normalize_song(song);
  out.song = std::move(song);
  return out;
}

std::string download_plex_cover(const PlexClient& api, std::string_view thumb) {
  // Checked here as well as in safe_thumb, because this function is public and accepts any string.
  if (!is_safe_plex_media_path(thumb)) {
    throw CoreError::message("Plex returned an unsafe media path");
  }
  return plex_get_bytes(api, "download cover", thumb, kCoverByteLimit);
}

void PlexSource::sync(const SyncContext& context) {
  sync_media_server(PlexKind(*this, context.cache_dir), context);
}

// The new data is built in a separate song and merged only as the last step of refresh_media_song,
// which fetches the cover again only if its tag changed or its file is missing.
void PlexSource::refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) {
  const auto* origin = song.origin.as<SongOrigin::Plex>();
  if (origin == nullptr) throw CoreError::message("Plex source asked to refresh a non-Plex song");
  const std::string& item_id = origin->item_id;
  const MetadataEnvelope answer =
      plex_get_json(api_, "get item", "/library/metadata/" + plex_path_segment(item_id), {},
                    read_metadata_envelope);
  const std::vector<PlexMetadata>& items = answer.media_container.metadata;
  // An answer can succeed and still list nothing; front() below needs at least one item.
  if (items.empty()) throw CoreError::message("Plex item " + item_id + " not found");
  const PlexKind kind(*this, songs_cache_dir);
  refresh_media_song(kind, song, plex_media_item(items.front(), songs_cache_dir), origin->cover_tag,
                     songs_cache_dir);
}

std::filesystem::path PlexSource::download_source(const Song& song,
                                                  const std::filesystem::path& songs_cache_dir) {
  // Comes before the origin check, so a song whose file exists needs neither a Plex origin nor the
  // server.
  if (is_existing_file(song.path)) return song.path;
  const auto* origin = song.origin.as<SongOrigin::Plex>();
  if (origin == nullptr) {
    throw CoreError::message("Plex source asked to download a non-Plex song");
  }
  // The part path comes from the stored origin, not from a fresh listing, so it is checked again
  // right before use.
  if (!is_safe_plex_media_path(origin->part_key)) {
    throw CoreError::message("Plex returned an unsafe media path");
  }
  const std::filesystem::path destination =
      remote_source_file_path(songs_cache_dir, song.file_hash, origin->container);
  // The file of the song's content, downloaded for another item with the same content.
  if (is_existing_file(destination)) return destination;
  log_info("[plex] Downloading source for " + origin->item_id);
  return plex_download_to_file(media_, "download source", origin->part_key, destination);
}

std::optional<RemoteStream> PlexSource::stream_video(const Song& song,
                                                     const std::optional<std::string>& range) {
  const auto* origin = song.origin.as<SongOrigin::Plex>();
  // A song that is not a Plex video is a normal case and gives none; an unsafe path is an error
  // and throws.
  if (!song.is_video || origin == nullptr) return std::nullopt;
  if (!is_safe_plex_media_path(origin->part_key)) {
    throw CoreError::message("Plex returned an unsafe media path");
  }
  return plex_open_stream(media_, "stream video", origin->part_key, range);
}

}  // namespace quill::core
