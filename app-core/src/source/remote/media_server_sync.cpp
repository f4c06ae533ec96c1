#include "source/remote/media_server_sync.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core_error/core_error.hpp"
#include "library_db/connection.hpp"
#include "library_db/playlists.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/remote_songs.hpp"
#include "library_db/song_records.hpp"
#include "log/log.hpp"
#include "media_http/http_agent.hpp"
#include "source/remote/remote_files.hpp"

namespace quill::core {

namespace {

constexpr std::size_t kBatchSize = 25;

// "Plex", "Jellyfin", "Navidrome".
std::string kind_name(const MediaServerKind& kind) {
  std::string name(kind.origin_kind());
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

std::string describe(const MediaListing& listing) {
  std::string text = listing.library ? "library " + *listing.library : std::string("the server");
  if (!listing.part.empty()) text += " (" + listing.part + ")";
  return text;
}

class MediaServerSync {
 public:
  MediaServerSync(const MediaServerKind& kind, const SyncContext& context)
      : kind_(kind),
        context_(context),
        origin_(kind.origin_kind()),
        tag_("[" + origin_ + "] "),
        label_(kind.label()) {}

  void run() {
    const std::vector<MediaListing> listings = kind_.listings();
    // Without the stored ids every item would look new: stop rather than fetch every cover again.
    known_ids_ = load_remote_item_ids(origin_);
    cover_tags_ = load_remote_cover_tags(origin_);
    try {
      for (const MediaListing& listing : listings) {
        if (!current()) return;
        list(listing);
      }
    } catch (const CoreError& error) {
      // What was listed before the failure is kept; nothing is removed.
      store_pending();
      if (dynamic_cast<const RefusedCredential*>(&error) != nullptr) {
        log_warn(tag_ + "the server refused the credential; the sync stops: " + error.what());
      }
      throw;
    }
    if (!current()) return;
    store_pending();
    log_info(kind_.done_line(seen_ids_.size(), reported_));
    if (!complete_) log_warn(tag_ + "the listing was incomplete; no song is removed");
    try {
      set_library_meta(label_,
                       static_cast<std::int64_t>(kind_.library_count(seen_ids_.size(), reported_)));
    } catch (const CoreError&) {
      // The count is refreshed by the next sync.
    }
    prune();
    sync_playlists();
    if (unstored_ != 0) {
      throw CoreError::message(std::to_string(unstored_) + " new " + kind_name(kind_) +
                               " songs could not be stored: " + first_store_error_);
    }
  }

 private:
  bool current() const { return current_scan_generation() == context_.generation; }

  void show_progress(std::uint64_t more) {
    if (more == 0) return;
    reported_ += more;
    try {
      set_library_meta(label_, static_cast<std::int64_t>(reported_));
    } catch (const CoreError&) {
      // Only the count shown while the scan runs.
    }
  }

  void list(const MediaListing& listing) {
    ListingPages pages(kind_.page_size());
    try {
      bool counted = false;
      for (bool more = true; more;) {
        if (!current()) return;
        MediaPage page = kind_.list_page(listing, pages.start());
        if (page.total && !counted) {
          show_progress(*page.total);
          counted = true;
        }
        show_progress(page.announced_songs);
        more = pages.take(page.entries, page.total);
        if (pages.repeated()) break;
        for (MediaItem& item : page.items) {
          if (!current()) return;
          handle(std::move(item));
        }
        if (!kind_.entries_are_albums()) continue;
        for (const std::string& album : page.entries) {
          if (!current()) return;
          if (!album.empty() && albums_.insert(album).second) list_album(album);
        }
      }
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError& error) {
      if (!listing.optional) throw;
      log_warn(kind_.unavailable_line(listing, error));
      complete_ = false;
      return;
    }
    if (!current() || pages.complete()) return;
    complete_ = false;
    log_warn(tag_ + "the listing of " + describe(listing) +
             (pages.repeated() ? " repeated an earlier page" : " ended") + " after " +
             std::to_string(pages.start()) +
             (pages.total() ? " of " + std::to_string(*pages.total()) : std::string()) +
             " entries; no song is removed in this sync");
  }

  void list_album(const std::string& album) {
    std::vector<MediaItem> items;
    try {
      items = kind_.album_items(album);
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError& error) {
      // Its stored songs were not seen; removing them would lose them for a passing failure.
      log_warn(tag_ + "skipping album " + album + ": " + error.what());
      complete_ = false;
      return;
    }
    for (MediaItem& item : items) {
      if (!current()) return;
      handle(std::move(item));
    }
  }

  void handle(MediaItem item) {
    if (item.id.empty()) return;
    // An item listed twice (under two libraries, or by a server that repeats it) is one song.
    if (!seen_.insert(item.id).second) return;
    seen_ids_.push_back(item.id);
    if (known_ids_.contains(item.id)) {
      refresh_known_cover(item);
      return;
    }
    if (!item.song) return;
    Song song = std::move(*item.song);
    song.album_art_path = fetch_item_cover(kind_, context_.cache_dir, item.id, item.cover_tag);
    pending_.push_back(std::move(song));
    if (pending_.size() >= kBatchSize) store_pending();
  }

  // A stored song keeps its metadata; only a changed cover tag makes it fetch its cover again.
  void refresh_known_cover(const MediaItem& item) {
    const auto stored = cover_tags_.find(item.id);
    const std::optional<std::string> stored_tag =
        stored == cover_tags_.end() ? std::nullopt : stored->second;
    if (item.cover_tag == stored_tag) return;
    try {
      refresh_remote_song_cover(origin_, item.id, item.cover_tag, [&](const std::string& tag) {
        return fetch_item_cover(kind_, context_.cache_dir, item.id, tag);
      });
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError&) {
      // The next sync finds the tags different again and retries.
    }
  }

  // Stores the pending songs in one transaction; when that fails, one by one, so that one song
  // that cannot be stored (its path taken by another song) does not take the others with it.
  // Each loss is logged, and the run ends with their count once everything else is done.
  void store_pending() {
    if (pending_.empty()) return;
    std::vector<Song> batch = std::move(pending_);
    pending_.clear();
    try {
      insert_songs(batch, context_.generation);
      return;
    } catch (const CoreError& error) {
      log_warn(tag_ + "storing " + std::to_string(batch.size()) +
               " new songs failed, storing them one by one: " + error.what());
    }
    for (const Song& song : batch) {
      try {
        insert_songs(std::span<const Song>(&song, 1), context_.generation);
      } catch (const CoreError& error) {
        log_warn(tag_ + "could not store item " + remote_item_id(song) + ": " + error.what());
        if (unstored_++ == 0) first_store_error_ = error.what();
      }
    }
  }

  static std::string remote_item_id(const Song& song) {
    std::string id = song.file_hash;
    std::visit(
        [&](const auto& origin) {
          if constexpr (requires { origin.item_id; }) id = origin.item_id;
        },
        song.origin.item);
    return id;
  }

  void prune() {
    if (!complete_) return;
    if (seen_ids_.empty()) {
      // An empty listing more likely means a server in trouble than a library emptied on
      // purpose: the library stays.
      log_warn(tag_ + "the server listed no items; no song is removed");
      return;
    }
    try {
      prune_remote_songs(origin_, seen_ids_);
    } catch (const CoreError& error) {
      log_warn(tag_ + "removing songs the server no longer lists failed: " + error.what());
    }
  }

  void sync_playlists() {
    std::vector<MediaPlaylist> listed;
    try {
      listed = kind_.list_playlists();
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError& error) {
      log_warn(tag_ + "failed to sync playlists: " + error.what());
      return;
    }
    std::vector<SourcePlaylist> playlists;
    std::vector<std::string> kept;
    for (const MediaPlaylist& playlist : listed) {
      if (!current()) return;
      if (playlist.id.empty()) continue;
      const std::string id = origin_ + ":" + playlist.id;
      std::vector<std::string> entries;
      try {
        entries = kind_.playlist_entries(playlist);
      } catch (const RefusedCredential&) {
        throw;
      } catch (const CoreError& error) {
        // The playlist stays as it was stored.
        log_warn(tag_ + "skipping playlist " + playlist.id + ": " + error.what());
        kept.push_back(id);
        continue;
      }
      SourcePlaylist out{id, non_blank_or(playlist.name, "Playlist"), {}};
      for (std::string& entry : entries) {
        if (!entry.empty()) out.entries.push_back(std::move(entry));
      }
      playlists.push_back(std::move(out));
    }
    if (!current()) return;
    try {
      replace_playlists(playlists, origin_, kept);
    } catch (const CoreError& error) {
      log_warn(tag_ + "failed to store playlists: " + error.what());
    }
  }

  const MediaServerKind& kind_;
  const SyncContext& context_;
  const std::string origin_;
  const std::string tag_;
  const std::string label_;
  std::unordered_set<std::string> known_ids_;
  std::unordered_map<std::string, std::optional<std::string>> cover_tags_;
  std::unordered_set<std::string> albums_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> seen_ids_;
  std::vector<Song> pending_;
  std::uint64_t reported_ = 0;
  // Every listing went to its end: only then may songs the server did not list go.
  bool complete_ = true;
  std::size_t unstored_ = 0;
  std::string first_store_error_;
};

}  // namespace

std::string MediaServerKind::done_line(std::uint64_t seen, std::uint64_t) const {
  return "[" + std::string(origin_kind()) + "] Sync done \xE2\x80\x94 saw " + std::to_string(seen) +
         " items";
}

std::string MediaServerKind::unavailable_line(const MediaListing& listing,
                                              const CoreError& error) const {
  return "[" + std::string(origin_kind()) + "] " + describe(listing) +
         " could not be listed: " + error.what();
}

bool ListingPages::take(std::span<const std::string> entries, std::optional<std::uint64_t> total) {
  if (total && *total > 0) total_ = total;
  const bool reached_before = total_ && start_ >= *total_;
  if (entries.empty()) {
    complete_ = !total_ || reached_before;
    return false;
  }
  const bool repeat = std::all_of(entries.begin(), entries.end(), [&](const std::string& entry) {
    return !entry.empty() && seen_.contains(entry);
  });
  if (repeat) {
    repeated_ = true;
    complete_ = false;
    return false;
  }
  for (const std::string& entry : entries) {
    if (!entry.empty()) seen_.insert(entry);
  }
  start_ += entries.size();
  const bool reached = total_ && start_ >= *total_;
  const bool short_page = entries.size() < page_size_;
  if (short_page && (entries.size() < largest_page_ || reached)) {
    complete_ = !total_ || reached;
    return false;
  }
  largest_page_ = std::max(largest_page_, entries.size());
  return true;
}

void sync_media_server(const MediaServerKind& kind, const SyncContext& context) {
  MediaServerSync(kind, context).run();
}

std::optional<std::filesystem::path> fetch_item_cover(const MediaServerKind& kind,
                                                      const std::filesystem::path& songs_cache_dir,
                                                      std::string_view item_id,
                                                      const std::optional<std::string>& tag) {
  if (!tag) return std::nullopt;
  std::string bytes;
  try {
    bytes = kind.fetch_cover(item_id, *tag);
  } catch (const RefusedCredential&) {
    throw;
  } catch (const CoreError&) {
    return std::nullopt;
  }
  return keep_cover(songs_cache_dir, bytes);
}

void refresh_media_song(const MediaServerKind& kind, Song& song, MediaItem fresh,
                        const std::optional<std::string>& stored_tag,
                        const std::filesystem::path& songs_cache_dir) {
  if (!fresh.song) {
    throw CoreError::message(kind_name(kind) + " item " + fresh.id + " has no usable metadata");
  }
  Song updated = std::move(*fresh.song);
  if (fresh.cover_tag == stored_tag && is_existing_file(song.album_art_path)) {
    updated.album_art_path = song.album_art_path;
  } else {
    updated.album_art_path = fetch_item_cover(kind, songs_cache_dir, fresh.id, fresh.cover_tag);
    if (fresh.cover_tag && !updated.album_art_path) {
      throw CoreError::message("failed fetching " + kind_name(kind) + " cover for " + fresh.id);
    }
  }
  merge_refreshed_song(song, std::move(updated));
}

}  // namespace quill::core
