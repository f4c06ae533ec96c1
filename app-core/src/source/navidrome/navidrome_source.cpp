#include "source/navidrome/navidrome_source.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library_db/connection.hpp"
#include "library_db/playlists.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/remote_songs.hpp"
#include "library_db/song_records.hpp"
#include "log/log.hpp"
#include "source/navidrome/navidrome_sign_in.hpp"
#include "source/remote/remote_answers.hpp"
#include "source/remote/remote_files.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kKind = "navidrome";
constexpr std::size_t kAlbumPageSize = 500;
constexpr std::size_t kBatchSize = 25;

std::optional<std::string> cover_tag_of(const SubsonicSong& entry) {
  if (entry.cover_art && !entry.cover_art->empty()) return entry.cover_art;
  return std::nullopt;
}

const SongOrigin::Navidrome* navidrome_origin(const Song& song) {
  return song.origin.as<SongOrigin::Navidrome>();
}

class NavidromeSync {
 public:
  NavidromeSync(const NavidromeSource& source, const SyncContext& context)
      : source_(source), context_(context), label_(source.label()) {}

  void run() {
    try {
      known_ids_ = load_remote_item_ids(kKind);
    } catch (const CoreError&) {
      // Every song then counts as new; storing skips the ones already there.
    }
    try {
      cover_tags_ = load_remote_cover_tags(kKind);
    } catch (const CoreError&) {
    }
    if (!list_albums()) return;
    store_pending();
    if (!current()) return;
    log_info("[navidrome] Sync done \xE2\x80\x94 saw " + std::to_string(seen_ids_.size()) +
             " songs");
    try {
      set_library_meta(label_, static_cast<std::int64_t>(seen_ids_.size()));
    } catch (const CoreError&) {
    }
    prune();
    sync_playlists();
  }

 private:
  bool current() const { return current_scan_generation() == context_.generation; }

  // Every album page, each album's songs handled as it comes. False when a newer scan took over.
  // A failed page ends the sync with its error.
  bool list_albums() {
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    std::size_t largest_page = 0;
    for (;;) {
      if (!current()) return false;
      const std::array<QueryPair, 3> query = {QueryPair{"type", "alphabeticalByName"},
                                              QueryPair{"size", std::to_string(kAlbumPageSize)},
                                              QueryPair{"offset", std::to_string(offset)}};
      const AlbumList2 page = subsonic_get_json(source_.api(), "list albums", "/rest/getAlbumList2",
                                                query, read_album_list_answer);
      if (page.album.empty()) return true;
      std::uint64_t songs = 0;
      for (const AlbumSummary& album : page.album) songs += album.song_count;
      if (songs != 0) {
        total += songs;
        try {
          set_library_meta(label_, static_cast<std::int64_t>(total));
        } catch (const CoreError&) {
        }
      }
      bool anything_new = false;
      for (const AlbumSummary& album : page.album) {
        if (!current()) return false;
        if (album.id.empty() || !seen_albums_.insert(album.id).second) continue;
        anything_new = true;
        if (!list_album_songs(album.id)) return false;
      }
      offset += page.album.size();
      if (ends_listing(page.album.size(), kAlbumPageSize, largest_page, false)) return true;
      // A server that ignores the offset answers the same page again.
      if (!anything_new) return true;
      largest_page = std::max(largest_page, page.album.size());
    }
  }

  // False when a newer scan took over.
  bool list_album_songs(const std::string& album_id) {
    const std::array<QueryPair, 1> query = {QueryPair{"id", album_id}};
    AlbumDetail album;
    try {
      album = subsonic_get_json(source_.api(), "list album songs", "/rest/getAlbum", query,
                                read_album_answer);
    } catch (const CoreError& error) {
      log_warn("[navidrome] skipping album " + album_id + ": " + error.what());
      // Its stored songs were not seen; removing them would lose them for a passing failure.
      complete_ = false;
      return true;
    }
    for (const SubsonicSong& entry : album.song) {
      if (!current()) return false;
      handle_song(entry);
    }
    return true;
  }

  void handle_song(const SubsonicSong& entry) {
    if (entry.id.empty()) return;
    if (!seen_.insert(entry.id).second) return;
    seen_ids_.push_back(entry.id);
    if (known_ids_.contains(entry.id)) {
      const std::optional<std::string> fresh = cover_tag_of(entry);
      const auto stored = cover_tags_.find(entry.id);
      const std::optional<std::string> stored_tag =
          stored == cover_tags_.end() ? std::nullopt : stored->second;
      if (fresh == stored_tag) return;
      try {
        refresh_remote_song_cover(kKind, entry.id, fresh, [&](const std::string& tag) {
          return download_navidrome_cover(source_.api(), context_.cache_dir, tag);
        });
      } catch (const CoreError&) {
      }
      return;
    }
    if (std::optional<Song> song =
            navidrome_song_to_song(source_.api(), entry, context_.cache_dir, std::nullopt)) {
      pending_.push_back(std::move(*song));
      if (pending_.size() >= kBatchSize) store_pending();
    }
  }

  void store_pending() {
    if (pending_.empty()) return;
    std::vector<Song> batch = std::move(pending_);
    pending_.clear();
    try {
      insert_new_songs(batch, context_.generation);
    } catch (const CoreError&) {
      // Those songs come again with the next sync.
    }
  }

  void prune() {
    if (!complete_) {
      log_warn("[navidrome] some albums could not be read; no song is removed in this sync");
      return;
    }
    if (seen_ids_.empty()) {
      log_warn("[navidrome] the server listed no songs; no song is removed");
      return;
    }
    try {
      prune_remote_songs(kKind, seen_ids_);
    } catch (const CoreError&) {
    }
  }

  void sync_playlists() {
    Playlists listed;
    try {
      listed = subsonic_get_json(source_.api(), "list playlists", "/rest/getPlaylists", {},
                                 read_playlists_answer);
    } catch (const CoreError& error) {
      log_warn(std::string("[navidrome] failed to sync playlists: ") + error.what());
      return;
    }
    std::vector<SourcePlaylist> playlists;
    std::vector<std::string> kept;
    for (const PlaylistSummary& summary : listed.playlist) {
      if (summary.id.empty()) continue;
      const std::array<QueryPair, 1> query = {QueryPair{"id", summary.id}};
      PlaylistDetail detail;
      try {
        detail = subsonic_get_json(source_.api(), "list playlist songs", "/rest/getPlaylist", query,
                                   read_playlist_answer);
      } catch (const CoreError& error) {
        // The playlist stays as it was stored.
        log_warn("[navidrome] skipping playlist " + summary.id + ": " + error.what());
        kept.push_back("navidrome:" + summary.id);
        continue;
      }
      SourcePlaylist out{"navidrome:" + summary.id,
                         non_blank_or(std::optional<std::string>(summary.name), "Playlist"),
                         {}};
      for (const SubsonicSong& entry : detail.entry) {
        if (!entry.id.empty()) out.entries.push_back(entry.id);
      }
      playlists.push_back(std::move(out));
    }
    try {
      replace_playlists(playlists, kKind, kept);
    } catch (const CoreError& error) {
      log_warn(std::string("[navidrome] failed to store playlists: ") + error.what());
    }
  }

  const NavidromeSource& source_;
  const SyncContext& context_;
  const std::string label_;
  std::unordered_set<std::string> known_ids_;
  std::unordered_map<std::string, std::optional<std::string>> cover_tags_;
  std::unordered_set<std::string> seen_albums_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> seen_ids_;
  std::vector<Song> pending_;
  bool complete_ = true;
};

}  // namespace

std::optional<NavidromeSourceConfig> navidrome_config_from_source(const LibrarySource& source) {
  const auto* navidrome = source.as<LibrarySource::Navidrome>();
  if (navidrome == nullptr) return std::nullopt;
  return NavidromeSourceConfig{navidrome->base_url, navidrome->username, navidrome->password};
}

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

void NavidromeSource::check_reachable() const {
  const NavidromeHealth health = navidrome_health_check(config_, network_);
  if (!health.reachable) throw CoreError::message(health.error.value_or("Navidrome unreachable"));
}

void NavidromeSource::sync(const SyncContext& context) {
  NavidromeSync(*this, context).run();
}

void NavidromeSource::refresh_song(Song& song, const std::filesystem::path& songs_cache_dir) {
  const SongOrigin::Navidrome* origin = navidrome_origin(song);
  if (origin == nullptr) {
    throw CoreError::message("Navidrome source asked to refresh a non-Navidrome song");
  }
  const std::string item_id = origin->item_id;
  const std::array<QueryPair, 1> query = {QueryPair{"id", item_id}};
  const SubsonicSong entry =
      subsonic_get_json(api_, "get song", "/rest/getSong", query, read_song_answer);
  const std::optional<std::string> fresh_tag = cover_tag_of(entry);
  std::optional<std::filesystem::path> reuse;
  if (fresh_tag == origin->cover_tag && is_existing_file(song.album_art_path)) {
    reuse = song.album_art_path;
  }
  std::optional<Song> fresh = navidrome_song_to_song(api_, entry, songs_cache_dir, reuse);
  if (!fresh) throw CoreError::message("Navidrome item " + item_id + " has no usable metadata");
  if (fresh_tag && !fresh->album_art_path) {
    throw CoreError::message("failed fetching Navidrome cover for " + item_id);
  }
  merge_refreshed_song(song, std::move(*fresh));
}

std::filesystem::path NavidromeSource::download_source(
    const Song& song, const std::filesystem::path& songs_cache_dir) {
  if (is_existing_file(song.path)) return song.path;
  const SongOrigin::Navidrome* origin = navidrome_origin(song);
  if (origin == nullptr) throw CoreError::message("download_source called on non-Navidrome song");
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

std::string non_placeholder_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (text) {
    const std::string_view trimmed = trim_unicode_white_space(*text);
    if (trimmed == "[Unknown Artist]" || trimmed == "[Unknown Album]") return std::string(fallback);
  }
  return non_blank_or(text, fallback);
}

std::optional<Song> navidrome_song_to_song(const SubsonicClient& api, const SubsonicSong& entry,
                                           const std::filesystem::path& songs_cache_dir,
                                           std::optional<std::filesystem::path> reuse_cover) {
  if (entry.id.empty()) return std::nullopt;
  Song song;
  song.file_hash = remote_file_hash(SongOriginKind::Navidrome, entry.id);
  song.title = non_blank_or(entry.title, "Unknown");
  song.artist = non_placeholder_or(entry.artist, "Unknown Artist");
  song.album = non_placeholder_or(entry.album, "Unknown Album");
  song.duration_secs = entry.duration ? static_cast<double>(*entry.duration) : 0.0;
  std::optional<std::string> container = entry.suffix;
  if (container && container->empty()) container.reset();
  song.path = remote_source_file_path(songs_cache_dir, song.file_hash, container);
  std::optional<std::string> tag = cover_tag_of(entry);
  if (tag && !reuse_cover) {
    song.album_art_path = download_navidrome_cover(api, songs_cache_dir, *tag);
  } else {
    song.album_art_path = std::move(reuse_cover);
  }
  song.origin = SongOrigin::Navidrome{entry.id, std::move(container), std::move(tag)};
  return song;
}

std::optional<std::filesystem::path> download_navidrome_cover(
    const SubsonicClient& api, const std::filesystem::path& songs_cache_dir,
    std::string_view cover_id) {
  const std::array<QueryPair, 2> query = {QueryPair{"id", std::string(cover_id)},
                                          QueryPair{"size", "300"}};
  std::string bytes;
  try {
    bytes = subsonic_get_bytes(api, "download cover", "/rest/getCoverArt", query);
  } catch (const CoreError&) {
    return std::nullopt;
  }
  return keep_cover(songs_cache_dir, bytes);
}

}  // namespace quill::core
