#include "source/jellyfin/jellyfin_source.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "library_db/connection.hpp"
#include "library_db/playlists.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/remote_songs.hpp"
#include "library_db/song_records.hpp"
#include "log/log.hpp"
#include "source/jellyfin/jellyfin_items.hpp"
#include "source/jellyfin/jellyfin_sign_in.hpp"
#include "source/remote/remote_answers.hpp"
#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kKind = "jellyfin";
constexpr std::size_t kPageSize = 200;
constexpr std::size_t kBatchSize = 25;
constexpr std::string_view kItemFields =
    "MediaSources,RunTimeTicks,Path,Container,ProductionYear,Genres,ImageTags";

// The working state of one sync.
struct SyncState {
  std::vector<std::string> seen_ids;
  std::unordered_set<std::string> seen;
  std::vector<Song> pending;
  std::unordered_set<std::string> known_ids;
  std::unordered_map<std::string, std::optional<std::string>> cover_tags;
  std::uint64_t server_total = 0;
};

class JellyfinSync {
 public:
  JellyfinSync(const JellyfinSource& source, const SyncContext& context)
      : source_(source), context_(context), label_(source.label()) {}

  void run() {
    try {
      state_.known_ids = load_remote_item_ids(kKind);
    } catch (const CoreError&) {
      // Every item then counts as new; storing skips the ones already there.
    }
    try {
      state_.cover_tags = load_remote_cover_tags(kKind);
    } catch (const CoreError&) {
    }
    if (source_.config().library_ids.empty()) {
      list_items(std::nullopt);
    } else {
      for (const std::string& library : source_.config().library_ids) {
        if (!current()) return;
        list_items(library);
      }
    }
    store_pending();
    if (!current()) return;
    const std::uint64_t seen = state_.seen_ids.size();
    log_info("[jellyfin] Sync done \xE2\x80\x94 saw " + std::to_string(seen) +
             " items, server reports " + std::to_string(state_.server_total));
    try {
      set_library_meta(label_, static_cast<std::int64_t>(std::max(seen, state_.server_total)));
    } catch (const CoreError&) {
    }
    prune();
    sync_playlists();
  }

 private:
  bool current() const { return current_scan_generation() == context_.generation; }

  // One library, or the whole server, page by page. A failed page ends the sync with its error.
  void list_items(const std::optional<std::string>& library_id) {
    std::uint64_t start = 0;
    std::int64_t library_count = 0;
    std::size_t largest_page = 0;
    const std::string path = "/Users/" + jellyfin_path_segment(source_.config().user_id) + "/Items";
    while (current()) {
      const std::vector<QueryPair> query = jellyfin_listing_query(start, library_id);
      const ItemQueryResult page =
          jellyfin_get_json(source_.api(), "list items", path, query, read_item_query_result);
      const std::int64_t total = page.total_record_count;
      if (total > 0 && total != library_count) {
        // Each library counts once, at the latest count it reported.
        state_.server_total += static_cast<std::uint64_t>(total);
        state_.server_total -= static_cast<std::uint64_t>(library_count);
        library_count = total;
        try {
          set_library_meta(label_, static_cast<std::int64_t>(state_.server_total));
        } catch (const CoreError&) {
        }
      }
      if (page.items.empty()) return;
      bool anything_new = false;
      for (const JellyfinItem& item : page.items) {
        if (!current()) return;
        anything_new = handle_item(item) || anything_new;
      }
      start += page.items.size();
      const bool server_says_done = total > 0 && start >= static_cast<std::uint64_t>(total);
      if (ends_listing(page.items.size(), kPageSize, largest_page, server_says_done)) return;
      // A server that ignores the start index answers the same page again.
      if (!anything_new) return;
      largest_page = std::max(largest_page, page.items.size());
    }
  }

  // Whether the item was new to this sync.
  bool handle_item(const JellyfinItem& item) {
    if (item.id.empty()) return false;
    // An item listed under two libraries is one song.
    if (!state_.seen.insert(item.id).second) return false;
    state_.seen_ids.push_back(item.id);
    if (state_.known_ids.contains(item.id)) {
      refresh_known_cover(item);
      return true;
    }
    if (std::optional<Song> song =
            jellyfin_item_to_song(source_.api(), item, context_.cache_dir, std::nullopt)) {
      state_.pending.push_back(std::move(*song));
      if (state_.pending.size() >= kBatchSize) store_pending();
    }
    return true;
  }

  // A stored song keeps its metadata; only a changed cover tag makes it fetch its cover again.
  void refresh_known_cover(const JellyfinItem& item) {
    const std::optional<std::string> fresh = jellyfin_cover_tag(item);
    const auto stored = state_.cover_tags.find(item.id);
    const std::optional<std::string> stored_tag =
        stored == state_.cover_tags.end() ? std::nullopt : stored->second;
    if (fresh == stored_tag) return;
    try {
      refresh_remote_song_cover(kKind, item.id, fresh, [&](const std::string& tag) {
        return download_jellyfin_cover(source_.api(), context_.cache_dir, item.id, tag);
      });
    } catch (const CoreError&) {
    }
  }

  void store_pending() {
    if (state_.pending.empty()) return;
    std::vector<Song> batch = std::move(state_.pending);
    state_.pending.clear();
    try {
      insert_new_songs(batch, context_.generation);
    } catch (const CoreError&) {
      // Those songs come again with the next sync.
    }
  }

  void prune() {
    if (state_.seen_ids.empty()) {
      // An empty listing more likely means a server in trouble than a library emptied on
      // purpose: the library stays.
      log_warn("[jellyfin] the server listed no items; no song is removed");
      return;
    }
    try {
      prune_remote_songs(kKind, state_.seen_ids);
    } catch (const CoreError&) {
    }
  }

  void sync_playlists() {
    const std::string user = jellyfin_path_segment(source_.config().user_id);
    const std::array<QueryPair, 4> query = {
        QueryPair{"Recursive", "true"}, QueryPair{"IncludeItemTypes", "Playlist"},
        QueryPair{"SortBy", "SortName"}, QueryPair{"SortOrder", "Ascending"}};
    ItemQueryResult listed;
    try {
      listed = jellyfin_get_json(source_.api(), "list playlists", "/Users/" + user + "/Items",
                                 query, read_item_query_result);
    } catch (const CoreError& error) {
      log_warn(std::string("[jellyfin] failed to sync playlists: ") + error.what());
      return;
    }
    std::vector<SourcePlaylist> playlists;
    std::vector<std::string> kept;
    const std::array<QueryPair, 1> entries_query = {QueryPair{"UserId", source_.config().user_id}};
    for (const JellyfinItem& playlist : listed.items) {
      if (playlist.id.empty()) continue;
      ItemQueryResult entries;
      try {
        entries = jellyfin_get_json(source_.api(), "list playlist items",
                                    "/Playlists/" + jellyfin_path_segment(playlist.id) + "/Items",
                                    entries_query, read_item_query_result);
      } catch (const CoreError& error) {
        // The playlist stays as it was stored.
        log_warn("[jellyfin] skipping playlist " + playlist.id + ": " + error.what());
        kept.push_back("jellyfin:" + playlist.id);
        continue;
      }
      SourcePlaylist out{"jellyfin:" + playlist.id, non_blank_or(playlist.name, "Playlist"), {}};
      for (const JellyfinItem& entry : entries.items) {
        if (!entry.id.empty()) out.entries.push_back(entry.id);
      }
      playlists.push_back(std::move(out));
    }
    try {
      replace_playlists(playlists, kKind, kept);
    } catch (const CoreError& error) {
      log_warn(std::string("[jellyfin] failed to store playlists: ") + error.what());
    }
  }

  const JellyfinSource& source_;
  const SyncContext& context_;
  const std::string label_;
  SyncState state_;
};

const SongOrigin::Jellyfin* jellyfin_origin(const Song& song) {
  return song.origin.as<SongOrigin::Jellyfin>();
}

}  // namespace

std::optional<JellyfinSourceConfig> jellyfin_config_from_source(const LibrarySource& source) {
  const auto* jellyfin = source.as<LibrarySource::Jellyfin>();
  if (jellyfin == nullptr) return std::nullopt;
  return JellyfinSourceConfig{jellyfin->base_url, jellyfin->user_id, jellyfin->access_token,
                              jellyfin->device_id, jellyfin->library_ids};
}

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

void JellyfinSource::check_reachable() const {
  const JellyfinHealth health = jellyfin_health_check(config_, network_);
  if (!health.reachable) throw CoreError::message(health.error.value_or("Jellyfin unreachable"));
}

void JellyfinSource::sync(const SyncContext& context) {
  JellyfinSync(*this, context).run();
}

void JellyfinSource::refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) {
  const SongOrigin::Jellyfin* origin = jellyfin_origin(song);
  if (origin == nullptr) {
    throw CoreError::message("Jellyfin source asked to refresh a non-Jellyfin song");
  }
  const std::string item_id = origin->item_id;
  const std::array<QueryPair, 1> query = {QueryPair{"Fields", std::string(kItemFields)}};
  const JellyfinItem item = jellyfin_get_json(api_, "get item",
                                              "/Users/" + jellyfin_path_segment(config_.user_id) +
                                                  "/Items/" + jellyfin_path_segment(item_id),
                                              query, read_jellyfin_item);

  const std::optional<std::string> fresh_tag = jellyfin_cover_tag(item);
  std::optional<std::filesystem::path> reuse;
  if (fresh_tag == origin->cover_tag && is_existing_file(song.album_art_path)) {
    reuse = song.album_art_path;
  }
  std::optional<Song> fresh = jellyfin_item_to_song(api_, item, songs_cache_dir, reuse);
  if (!fresh) throw CoreError::message("Jellyfin item " + item_id + " has no usable metadata");
  if (fresh_tag && !fresh->album_art_path) {
    throw CoreError::message("failed fetching Jellyfin cover for " + item_id);
  }
  merge_refreshed_song(song, std::move(*fresh));
}

std::filesystem::path JellyfinSource::download_source(
    const Song& song, const std::filesystem::path& songs_cache_dir) {
  if (is_existing_file(song.path)) return song.path;
  const SongOrigin::Jellyfin* origin = jellyfin_origin(song);
  if (origin == nullptr) throw CoreError::message("download_source called on non-Jellyfin song");
  const std::filesystem::path target =
      remote_source_file_path(songs_cache_dir, song.file_hash, origin->container);
  if (is_existing_file(target)) return target;
  log_info("[jellyfin] Downloading source for " + origin->item_id);
  jellyfin_download_to_file(stream_, "download source",
                            "/Items/" + jellyfin_path_segment(origin->item_id) + "/Download", {},
                            target);
  log_info("[jellyfin] Saved source to " + target.string());
  return target;
}

std::optional<RemoteStream> JellyfinSource::stream_video(const Song& song,
                                                         const std::optional<std::string>& range) {
  const SongOrigin::Jellyfin* origin = jellyfin_origin(song);
  if (origin == nullptr) return std::nullopt;
  const std::array<QueryPair, 1> query = {QueryPair{"static", "true"}};
  return jellyfin_open_stream(stream_, "stream video",
                              "/Videos/" + jellyfin_path_segment(origin->item_id) + "/stream",
                              query, range);
}

}  // namespace quill::core
