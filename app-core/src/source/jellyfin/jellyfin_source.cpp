/*
 * Makes a Jellyfin server usable as a library source: it syncs items and playlists, refreshes
 * single songs, downloads source files and streams video. JellyfinSource holds two clients with
 * the same credentials, one for JSON and covers and one for media. For a sync or a refresh it
 * wraps itself in a short-lived JellyfinKind, through which the shared media-server code reaches
 * the server. Song operations use the item id stored in the song's Jellyfin origin, so they first
 * have to find that origin.
 */
#include "source/jellyfin/jellyfin_source.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "log/log.hpp"
#include "source/jellyfin/jellyfin_items.hpp"
#include "source/jellyfin/jellyfin_sign_in.hpp"
#include "source/remote/remote_answers.hpp"
#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

// Serves both as the Limit of a listing request and as the page size told to the sync, so the two
// cannot drift apart.
constexpr std::size_t kPageSize = 200;
// Listings and refresh_song ask for the same fields, so a refreshed song is built from the same
// data as a synced one.
constexpr std::string_view kItemFields =
    "MediaSources,RunTimeTicks,Path,Container,ProductionYear,Genres,ImageTags";

// What the media-server sync needs from a Jellyfin server.
class JellyfinKind final : public MediaServerKind {
 public:
  JellyfinKind(const JellyfinSource& source, std::filesystem::path cache_dir)
      : source_(source), cache_dir_(std::move(cache_dir)) {}

  std::string_view origin_kind() const override { return "jellyfin"; }
  std::string label() const override { return source_.label(); }
  std::vector<MediaListing> listings() const override {
    std::vector<MediaListing> out;
    for (const std::string& library : source_.config().library_ids) out.push_back({library});
    // With no library chosen, a single listing without a library stands for everything the user
    // can see, as jellyfin_listing_query then leaves out ParentId. Returning an empty list would
    // leave the sync nothing to list.
    if (out.empty()) out.push_back({});
    return out;
  }
  std::string done_line(std::uint64_t seen, std::uint64_t reported) const override {
    return "[jellyfin] Sync done \xE2\x80\x94 saw " + std::to_string(seen) +
           " items, server reports " + std::to_string(reported);
  }
  // The larger of the items seen and the counts the libraries reported.
  std::uint64_t library_count(std::uint64_t seen, std::uint64_t reported) const override {
    return std::max(seen, reported);
  }
  std::size_t page_size() const override { return kPageSize; }
  MediaPage list_page(const MediaListing& listing, std::uint64_t start) const override {
    const ItemQueryResult answer =
        jellyfin_get_json(source_.api(), "list items", user_path() + "/Items",
                          jellyfin_listing_query(start, listing.library), read_item_query_result);
    MediaPage page;
    // The reported count is signed: casting -1 would give an enormous total, so only a positive
    // count is taken over.
    if (answer.total_record_count > 0) {
      page.total = static_cast<std::uint64_t>(answer.total_record_count);
    }
    // Both lists grow together, even for an item with an empty id and therefore no song, so they
    // keep the same length and order.
    for (const JellyfinItem& item : answer.items) {
      page.entries.push_back(item.id);
      page.items.push_back(jellyfin_media_item(item, cache_dir_));
    }
    return page;
  }
  std::string fetch_cover(std::string_view item_id, std::string_view tag) const override {
    return download_jellyfin_cover(source_.api(), item_id, tag);
  }
  // The item as the user sees it: 404 when the server has no such item.
  bool has_item(const std::string& id) const override {
    // Only NotFoundAnswer means that the item is gone. Other failures reach the caller, so an
    // outage is not taken for a deletion. The reader ignores the body, because the successful
    // status is all that counts.
    try {
      jellyfin_get_json(source_.api(), "look up item",
                        user_path() + "/Items/" + jellyfin_path_segment(id), {},
                        [](std::string_view) { return true; });
      return true;
    } catch (const NotFoundAnswer&) {
      return false;
    }
  }
  std::vector<MediaPlaylist> list_playlists() const override {
    // No Limit or StartIndex is sent, so the playlists are asked for in a single request.
    const std::array<QueryPair, 4> query = {
        QueryPair{"Recursive", "true"}, QueryPair{"IncludeItemTypes", "Playlist"},
        QueryPair{"SortBy", "SortName"}, QueryPair{"SortOrder", "Ascending"}};
    std::vector<MediaPlaylist> out;
    // The loop binds to a data member of the returned temporary, which keeps the whole answer
    // alive until the loop ends. An accessor returning a reference would not do so before C++23.
    for (const JellyfinItem& playlist :
         jellyfin_get_json(source_.api(), "list playlists", user_path() + "/Items", query,
                           read_item_query_result)
             .items) {
      out.push_back({playlist.id, playlist.name});
    }
    return out;
  }
  // Entries keep the server's order and any repeats, so a song that the answer lists twice appears
  // twice.
  std::vector<std::string> playlist_entries(const MediaPlaylist& playlist) const override {
    const std::array<QueryPair, 1> query = {QueryPair{"UserId", source_.config().user_id}};
    std::vector<std::string> out;
    for (const JellyfinItem& entry :
         jellyfin_get_json(source_.api(), "list playlist items",
                           "/Playlists/" + jellyfin_path_segment(playlist.id) + "/Items", query,
                           read_item_query_result)
             .items) {
      out.push_back(entry.id);
    }
    return out;
  }

 private:
  std::string user_path() const {
    return "/Users/" + jellyfin_path_segment(source_.config().user_id);
  }

  // Not owned: the source must outlive this object, which holds because sync and refresh_song
  // create it only for the length of their own call.
  const JellyfinSource& source_;
  std::filesystem::path cache_dir_;
};

// Null for a song that came from elsewhere; callers must test for that before they use the item
// id.
const SongOrigin::Jellyfin* jellyfin_origin(const Song& song) {
  return song.origin.as<SongOrigin::Jellyfin>();
}

}  // namespace

std::optional<JellyfinSourceConfig> jellyfin_config_from_source(const LibrarySource& source) {
  const auto* jellyfin = source.as<LibrarySource::Jellyfin>();
  if (jellyfin == nullptr) return std::nullopt;
  // The members are filled by position, so this order must follow JellyfinSourceConfig. Several
  // are strings, and a swapped pair would still compile.
  return JellyfinSourceConfig{jellyfin->base_url, jellyfin->user_id, jellyfin->access_token,
                              jellyfin->device_id, jellyfin->library_ids};
}

// Members are initialised in the order of their declaration, not of this list. config_ must be
// declared before api_, which reads it, and api_ before stream_, which shares its credentials.
JellyfinSource::JellyfinSource(JellyfinSourceConfig config, const RemoteNetwork& network)
    : config_(std::move(config)),
      network_(network),
      api_(new_jellyfin_api_client(
          config_.base_url, jellyfin_token_credentials(config_.access_token, config_.device_id),
          network)),
      stream_(new_jellyfin_stream_client(config_.base_url, api_.credentials(), network)) {}

std::unique_ptr<SourceProvider> new_jellyfin_source(JellyfinSourceConfig config,
                                                    const RemoteNetwork& network) {
  return std::make_unique<JellyfinSource>(std::move(config), network);
}

// The fixed sort order makes StartIndex meaningful from one request to the next: for 450 items,
// starts of 0, 200 and 400 give pages of 200, 200 and 50.
std::vector<QueryPair> jellyfin_listing_query(std::uint64_t start_index,
                                              const std::optional<std::string>& library_id) {
  std::vector<QueryPair> query = {{"Recursive", "true"},
                                  {"IncludeItemTypes", "Audio,MusicVideo,Movie,Video,Episode"},
                                  {"Fields", std::string(kItemFields)},
                                  {"SortBy", "SortName"},
                                  {"SortOrder", "Ascending"},
                                  {"Limit", std::to_string(kPageSize)},
                                  {"StartIndex", std::to_string(start_index)}};
  if (library_id) query.emplace_back("ParentId", *library_id);
  return query;
}

std::string JellyfinSource::label() const {
  return "Jellyfin: " + api_.base_url();
}

// The health check reports failure as a value, which becomes an exception here. It builds its own
// client from config_ and does not use api_.
void JellyfinSource::check_reachable() const {
  const JellyfinHealth health = jellyfin_health_check(config_, network_);
  if (!health.reachable) throw CoreError::message(health.error.value_or("Jellyfin unreachable"));
}

void JellyfinSource::sync(const SyncContext& context) {
  sync_media_server(JellyfinKind(*this, context.cache_dir), context);
}

void JellyfinSource::refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) {
  const SongOrigin::Jellyfin* origin = jellyfin_origin(song);
  if (origin == nullptr) {
    throw CoreError::message("Jellyfin source asked to refresh a non-Jellyfin song");
  }
  const std::array<QueryPair, 1> query = {QueryPair{"Fields", std::string(kItemFields)}};
  // The item is fetched and decoded before the song is handed on for changes, so a failed request
  // leaves the song as it was.
  const JellyfinItem item =
      jellyfin_get_json(api_, "get item",
                        "/Users/" + jellyfin_path_segment(config_.user_id) + "/Items/" +
                            jellyfin_path_segment(origin->item_id),
                        query, read_jellyfin_item);
  const JellyfinKind kind(*this, songs_cache_dir);
  refresh_media_song(kind, song, jellyfin_media_item(item, songs_cache_dir), origin->cover_tag,
                     songs_cache_dir);
}

std::filesystem::path JellyfinSource::download_source(
    const Song& song, const std::filesystem::path& songs_cache_dir) {
  // This test comes before the origin is looked at, so a song of another origin is also answered
  // when its file exists.
  if (is_existing_file(song.path)) return song.path;
  const SongOrigin::Jellyfin* origin = jellyfin_origin(song);
  if (origin == nullptr) throw CoreError::message("download_source called on non-Jellyfin song");
  // The path follows from the hash and container alone and may differ from song.path, so a file
  // from an earlier download is found here even when song.path names another place.
  const std::filesystem::path target =
      remote_source_file_path(songs_cache_dir, song.file_hash, origin->container);
  if (is_existing_file(target)) return target;
  log_info("[jellyfin] Downloading source for " + origin->item_id);
  // Goes through stream_, which has no head time-out, since a server may need long before it
  // begins to answer for a large file.
  jellyfin_download_to_file(stream_, "download source",
                            "/Items/" + jellyfin_path_segment(origin->item_id) + "/Download", {},
                            target);
  log_info("[jellyfin] Saved source to " + target.string());
  return target;
}

std::optional<RemoteStream> JellyfinSource::stream_video(const Song& song,
                                                         const std::optional<std::string>& range) {
  const SongOrigin::Jellyfin* origin = jellyfin_origin(song);
  // A song of another origin is no error here, unlike in refresh_song: none tells the caller that
  // this source has no stream for it.
  if (origin == nullptr) return std::nullopt;
  // Asks Jellyfin for the file as stored, without transcoding, so that byte ranges refer to fixed
  // positions in it.
  const std::array<QueryPair, 1> query = {QueryPair{"static", "true"}};
  return jellyfin_open_stream(stream_, "stream video",
                              "/Videos/" + jellyfin_path_segment(origin->item_id) + "/stream",
                              query, range);
}

}  // namespace quill::core
