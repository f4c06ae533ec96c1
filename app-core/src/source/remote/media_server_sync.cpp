#include "source/remote/media_server_sync.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core_error/core_error.hpp"
#include "library_db/records/playlists.hpp"
#include "library_db/records/queue_meta.hpp"
#include "library_db/records/remote_songs.hpp"
#include "library_db/records/song_records.hpp"
#include "library_db/store/connection.hpp"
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

// One pass over every listing: the sync's own, which stores what it finds, or a second one that
// only gathers the ids, to confirm that songs missing from the first are gone.
struct ListingPass {
  bool storing = true;
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> albums;
  // Every listing went to its end: only then may songs the server did not list go.
  bool complete = true;
  // The listings that went to their end, in order, with whether each reported a count (and
  // saw as many distinct ids).
  std::vector<std::pair<RemoteListing, bool>> ended;
};

// The chosen libraries of listings: a library's id, none for the whole server.
std::set<std::optional<std::string>> libraries_of(const std::vector<RemoteListing>& listings) {
  std::set<std::optional<std::string>> libraries;
  for (const RemoteListing& listing : listings) libraries.insert(listing.library);
  return libraries;
}

// Whether a library listed before is not listed now, or the whole server was listed before and
// only some libraries are now. A library added, or the whole server listed now, takes out
// nothing.
bool library_taken_out(const std::vector<RemoteListing>& before,
                       const std::vector<RemoteListing>& now) {
  const std::set<std::optional<std::string>> chosen = libraries_of(now);
  if (chosen.contains(std::nullopt)) return false;
  return std::any_of(before.begin(), before.end(), [&](const RemoteListing& listing) {
    return !chosen.contains(listing.library);
  });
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
    read_stored_listings();
    try {
      for (const MediaListing& listing : listings) {
        if (!current()) return;
        list(listing, first_);
      }
    } catch (const CoreError& error) {
      // What was listed before the failure is kept; nothing is removed.
      store_pending();
      log_refusal(error);
      throw;
    }
    if (!current()) return;
    store_pending();
    log_info(kind_.done_line(first_.seen.size(), reported_));
    if (!first_.complete) log_warn(tag_ + "the listing was incomplete; no song is removed");
    try {
      set_library_meta(
          label_, static_cast<std::int64_t>(kind_.library_count(first_.seen.size(), reported_)));
    } catch (const CoreError&) {
      // The count is refreshed by the next sync.
    }
    try {
      prune(listings);
      sync_playlists();
    } catch (const CoreError& error) {
      log_refusal(error);
      throw;
    }
    if (unstored_ != 0) {
      throw CoreError::message(std::to_string(unstored_) + " new " + kind_name(kind_) +
                               " songs could not be stored: " + first_store_error_);
    }
  }

 private:
  bool current() const { return current_scan_generation() == context_.generation; }

  void log_refusal(const CoreError& error) const {
    if (dynamic_cast<const RefusedCredential*>(&error) != nullptr) {
      log_warn(tag_ + "the server refused the credential; the sync stops: " + error.what());
    }
  }

  void show_progress(std::uint64_t more) {
    if (more == 0) return;
    reported_ += more;
    try {
      set_library_meta(label_, static_cast<std::int64_t>(reported_));
    } catch (const CoreError&) {
      // Only the count shown while the scan runs.
    }
  }

  void list(const MediaListing& listing, ListingPass& pass) {
    ListingPages pages(kind_.page_size());
    try {
      bool counted = false;
      for (bool more = true; more;) {
        if (!current()) return;
        MediaPage page = kind_.list_page(listing, pages.start());
        if (pass.storing) {
          if (page.total && !counted) {
            show_progress(*page.total);
            counted = true;
          }
          show_progress(page.announced_songs);
        }
        more = pages.take(page.entries, page.total);
        if (pages.repeated()) break;
        for (MediaItem& item : page.items) {
          if (!current()) return;
          handle(std::move(item), pass);
        }
        if (!kind_.entries_are_albums()) continue;
        for (const std::string& album : page.entries) {
          if (!current()) return;
          if (!album.empty() && pass.albums.insert(album).second) list_album(album, pass);
        }
      }
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError& error) {
      if (!listing.optional) throw;
      log_warn(kind_.unavailable_line(listing, error));
      pass.complete = false;
      return;
    }
    if (!current()) return;
    if (pages.complete()) {
      pass.ended.emplace_back(
          RemoteListing{listing.library, listing.part, static_cast<std::int64_t>(pages.distinct())},
          pages.total().has_value());
      return;
    }
    pass.complete = false;
    std::string what;
    if (pages.repeated()) {
      what = " repeated an earlier page";
    } else if (pages.total_changed()) {
      what = " reported another count while it was listed (now " + std::to_string(*pages.total()) +
             ")";
    } else {
      what = " ended after " + std::to_string(pages.start()) + " entries";
      if (pages.total()) {
        what += " (" + std::to_string(pages.distinct()) + " distinct ids) of " +
                std::to_string(*pages.total());
      }
    }
    log_warn(tag_ + "the listing of " + describe(listing) + what +
             "; no song is removed in this sync");
  }

  void list_album(const std::string& album, ListingPass& pass) {
    std::vector<MediaItem> items;
    try {
      items = kind_.album_items(album);
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError& error) {
      // Its stored songs were not seen; removing them would lose them for a passing failure.
      log_warn(tag_ + "skipping album " + album + ": " + error.what());
      pass.complete = false;
      return;
    }
    for (MediaItem& item : items) {
      if (!current()) return;
      handle(std::move(item), pass);
    }
  }

  void handle(MediaItem item, ListingPass& pass) {
    if (item.id.empty()) return;
    // An item listed twice (under two libraries, or by a server that repeats it) is one song.
    if (!pass.seen.insert(item.id).second || !pass.storing) return;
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

  // Reads the listings that the last complete sync stored. When they cannot be read, the sync
  // removes only songs the server confirms gone, and stores none.
  void read_stored_listings() {
    try {
      stored_listings_ = load_remote_listings(origin_);
    } catch (const CoreError& error) {
      stored_listings_known_ = false;
      log_warn(tag_ + "the listings of the last sync could not be read: " + error.what());
    }
  }

  // Whether the listings of this sync may be taken for the server's whole answer: each reported
  // a count and saw as many distinct ids, or listed nothing as it did at the last complete sync.
  // A library that lists nothing for a while reports no count.
  bool listings_trusted() const {
    return std::all_of(first_.ended.begin(), first_.ended.end(), [&](const auto& ended) {
      const auto& [listing, counted] = ended;
      if (counted) return true;
      return listing.entries == 0 && std::any_of(stored_listings_->begin(), stored_listings_->end(),
                                                 [&](const RemoteListing& stored) {
                                                   return stored.library == listing.library &&
                                                          stored.part == listing.part &&
                                                          stored.entries == 0;
                                                 });
    });
  }

  // Removes the stored songs that every listing left out and that the server confirms gone, then
  // stores the listings. When the user took a library out of the chosen ones since the last
  // complete sync, that change is the confirmation: every song that the listings of the
  // libraries still chosen left out goes without a lookup, as the server still has the songs of
  // the library taken out, provided the listings are trusted (listings_trusted).
  void prune(const std::vector<MediaListing>& listings) {
    if (!first_.complete) return;
    std::vector<RemoteListing> listed;
    for (const auto& ended : first_.ended) listed.push_back(ended.first);
    const bool taken_out = stored_listings_ && library_taken_out(*stored_listings_, listed);
    const bool by_choice = taken_out && listings_trusted();
    if (taken_out && !by_choice) {
      log_warn(tag_ +
               "a library was taken out of the chosen ones, but a listing of the others reported "
               "no count or newly listed nothing; only songs the server confirms gone are "
               "removed");
    }
    std::vector<std::string> missing;
    for (const std::string& id : known_ids_) {
      if (!first_.seen.contains(id)) missing.push_back(id);
    }
    // Whether the server agrees with the listings: every song they left out goes.
    bool agreed = true;
    if (!missing.empty()) {
      std::sort(missing.begin(), missing.end());
      std::vector<std::string> gone;
      if (by_choice) {
        gone = std::move(missing);
      } else {
        gone = missing.size() <= kMostLookups ? look_up_each(missing)
                                              : confirm_by_sample(missing, listings);
        agreed = gone.size() == missing.size();
      }
      if (!current()) return;
      if (!gone.empty() && !remove(gone, by_choice)) return;
    }
    // The stored listings stay until the change has been acted on: the next complete sync
    // still sees it.
    if (taken_out && !by_choice) return;
    store_listings(listed, agreed);
  }

  // Removes the songs; false when that failed (logged).
  bool remove(const std::vector<std::string>& gone, bool by_choice) {
    try {
      // Every stored song of the kind but the ones that go is kept: a song stored by another
      // writer while this sync ran stays too.
      std::unordered_set<std::string> stored = load_remote_item_ids(origin_);
      for (const std::string& id : gone) stored.erase(id);
      const std::vector<std::string> kept(stored.begin(), stored.end());
      prune_remote_songs(origin_, kept);
      log_info(tag_ + "removed " + std::to_string(gone.size()) +
               (by_choice ? " songs that the libraries still chosen do not list"
                          : " songs the server no longer has"));
      return true;
    } catch (const CoreError& error) {
      log_warn(tag_ + "removing songs failed: " + error.what());
      return false;
    }
  }

  // Stores the listings of this sync. Where the server did not agree with them (songs they left
  // out are still there, or could not be looked up), a listing of nothing may be a library that
  // lists nothing for a while: it keeps the count stored for it, or stores -1, so that it is
  // not taken for an empty library later.
  void store_listings(const std::vector<RemoteListing>& listed, bool agreed) {
    if (!stored_listings_known_) return;
    std::vector<RemoteListing> sorted = listed;
    for (RemoteListing& listing : sorted) {
      if (agreed || listing.entries != 0) continue;
      listing.entries = -1;
      if (!stored_listings_) continue;
      for (const RemoteListing& stored : *stored_listings_) {
        if (stored.library == listing.library && stored.part == listing.part) {
          listing.entries = stored.entries;
        }
      }
    }
    std::sort(sorted.begin(), sorted.end(), [](const RemoteListing& a, const RemoteListing& b) {
      return std::tie(a.library, a.part) < std::tie(b.library, b.part);
    });
    if (stored_listings_ == sorted) return;
    try {
      store_remote_listings(origin_, sorted);
    } catch (const CoreError& error) {
      log_warn(tag_ + "the listings of the chosen libraries could not be stored: " + error.what());
    }
  }

  // Whether the server has the item: true or false as it answers; none when the lookup failed
  // (logged), which confirms nothing. A refused credential ends the sync.
  std::optional<bool> look_up(const std::string& id) const {
    try {
      return kind_.has_item(id);
    } catch (const RefusedCredential&) {
      throw;
    } catch (const CoreError& error) {
      log_warn(tag_ + "looking up item " + id +
               " failed; songs not confirmed gone stay: " + error.what());
      return std::nullopt;
    }
  }

  std::vector<std::string> look_up_each(const std::vector<std::string>& missing) const {
    std::vector<std::string> gone;
    std::size_t there = 0;
    for (const std::string& id : missing) {
      if (!current()) return {};
      const std::optional<bool> has = look_up(id);
      if (!has) break;
      if (*has) {
        ++there;
      } else {
        gone.push_back(id);
      }
    }
    if (there != 0) {
      log_warn(tag_ + std::to_string(there) +
               " songs missing from the listing are still on the server; they stay");
    }
    return gone;
  }

  std::vector<std::string> confirm_by_sample(const std::vector<std::string>& missing,
                                             const std::vector<MediaListing>& listings) {
    const std::string count = std::to_string(missing.size());
    for (std::size_t i = 0; i < kSampleLookups; ++i) {
      if (!current()) return {};
      const std::optional<bool> has = look_up(missing[i * missing.size() / kSampleLookups]);
      if (!has) return {};
      if (*has) {
        log_warn(tag_ + count +
                 " songs are missing from the listing, but songs among them are still on the "
                 "server; no song is removed");
        return {};
      }
    }
    ListingPass second;
    second.storing = false;
    for (const MediaListing& listing : listings) {
      if (!current()) return {};
      list(listing, second);
    }
    if (!second.complete || !current()) return {};
    std::vector<std::string> gone;
    for (const std::string& id : missing) {
      if (!second.seen.contains(id)) gone.push_back(id);
    }
    log_info(tag_ + count + " songs are missing from the listing; " +
             std::to_string(kSampleLookups) +
             " of them looked up are gone and a second listing agrees for " +
             std::to_string(gone.size()));
    return gone;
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
  ListingPass first_;
  // The listings the last complete sync stored.
  std::optional<std::vector<RemoteListing>> stored_listings_;
  bool stored_listings_known_ = true;
  std::vector<Song> pending_;
  std::uint64_t reported_ = 0;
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
  // A count of 0 is no count (some servers report it while listing).
  if (total && *total > 0) {
    if (total_ && *total_ != *total) total_changed_ = true;
    total_ = total;
  }
  // Whether a listing that ended here is complete.
  const auto complete_if = [&](bool ended) {
    return ended && !total_changed_ && (!total_ || seen_.size() == *total_);
  };
  const bool reached_before = total_ && start_ >= *total_;
  if (entries.empty()) {
    complete_ = complete_if(!total_ || reached_before);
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
    complete_ = complete_if(!total_ || reached);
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
