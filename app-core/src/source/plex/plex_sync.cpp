/*
 * Runs one sync of the selected Plex sections: pages through each, stores new songs in batches,
 * refreshes changed covers, removes songs no longer listed and replaces the stored playlists.
 * PlexSyncState links the steps: the listing passes fill seen_ids and pending, and clear
 * `complete` when a listing stops early, which prune then obeys. The stored ids must be loaded
 * before the first page, and the last batch is stored before pruning. Between steps the run
 * compares its scan generation with the current one and returns quietly when they differ.
 */
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core_error/core_error.hpp"
#include "library_db/connection.hpp"
#include "library_db/playlists.hpp"
#include "library_db/queue_meta.hpp"
#include "library_db/remote_songs.hpp"
#include "library_db/song_records.hpp"
#include "log/log.hpp"
#include "source/plex/plex_source.hpp"
#include "text/white_space.hpp"

namespace quill::core {

namespace {

constexpr std::string_view kKind = "plex";
// Both the size asked for and the measure of a short page, which ends a listing.
constexpr std::size_t kPageSize = 200;
// A run that stops early leaves fewer than this many found songs unstored; their ids stay unknown,
// so the next sync finds them as new again.
constexpr std::size_t kBatchSize = 25;

// The working state of one sync run.
struct PlexSyncState {
  // New songs waiting for store_pending.
  std::vector<Song> pending;
  // Sum of the counts announced by the passes so far, shown as progress; run replaces it with the
  // number of distinct ids at the end.
  std::uint64_t running_total = 0;
  // Read once at the start. Songs stored during the run are not added, as seen_ids already stops a
  // repeated item.
  std::unordered_set<std::string> known_ids;
  // An id that is absent and an id stored without a tag both mean that there is no cover tag.
  std::unordered_map<std::string, std::optional<std::string>> cover_tags;
  // Shared by all passes, and the list of songs to keep when pruning. Includes items that yielded
  // no song.
  std::unordered_set<std::string> seen_ids;
  // Every pass listed its section to the end: only then may songs the server did not list go.
  bool complete = true;
  // New songs that could not be stored, and the first reason.
  std::size_t unstored = 0;
  std::string first_store_error;
};

// Good for one run only: the state is never reset, and source and context are held by reference.
class PlexSync {
 public:
  PlexSync(PlexSource& source, const SyncContext& context) : source_(source), context_(context) {}

  void run() {
    const PlexSourceConfig& config = source_.config();
    if (config.section_ids.empty()) {
      throw CoreError::message("Plex source has no selected music libraries");
    }
    // Without the stored ids every item would look new: stop rather than store them twice.
    state_.known_ids = load_remote_item_ids(kKind);
    state_.cover_tags = load_remote_cover_tags(kKind);

    for (const std::string& section : config.section_ids) {
      if (!current()) return;
      // Outside the try on purpose: an error here leaves run before prune, so a failed listing
      // removes nothing.
      list_section(section, "10");
      if (!current()) return;
      try {
        list_section(section, "12");
      } catch (const CoreError& error) {
        log_warn("[plex] associated video scan unavailable for section " + section + ": " +
                 error.what());
        // The videos of this section may not have been seen, so pruning now would remove stored
        // ones that still exist.
        state_.complete = false;
      }
    }
    if (!current()) return;
    // Stores the rest, fewer than 25 songs, that never filled a batch.
    store_pending();
    try {
      // Replaces the progress figure: passes that announced 300 and 20 show 320 during the scan,
      // but 318 distinct ids leave 318.
      set_library_meta(source_.label(), static_cast<std::int64_t>(state_.seen_ids.size()));
    } catch (const CoreError&) {
      // The counts are refreshed by the next sync.
    }
    prune();
    log_info("[plex] Sync done \xE2\x80\x94 saw " + std::to_string(state_.seen_ids.size()) +
             " items");
    sync_playlists();
    // Thrown last, so that songs that cannot be stored hold up neither pruning nor playlists.
    if (state_.unstored > 0) {
      throw CoreError::message(std::to_string(state_.unstored) +
                               " new Plex songs could not be stored: " + state_.first_store_error);
    }
  }

 private:
  bool current() const { return current_scan_generation() == context_.generation; }

  // One pass over one section: pages of 200 until a short or empty page, or until the number
  // the server announced has been listed.
  void list_section(const std::string& section, const char* type) {
    const std::string path = "/library/sections/" + plex_path_segment(section) + "/all";
    // Counts the items received: with 450 announced, pages start at 0, 200 and 400, and the last
    // 50 bring it to 450.
    std::uint64_t start = 0;
    std::optional<std::uint64_t> announced;
    // First id of the page before, compared with the next page's first id to notice a server that
    // repeats itself. That exit leaves `ended` false, so the listing counts as incomplete.
    std::optional<std::string> previous_first;
    bool first_page = true;
    bool ended = false;
    while (current()) {
      const std::array<QueryPair, 4> query = {
          QueryPair{"type", type}, QueryPair{"sort", "titleSort:asc"},
          QueryPair{"X-Plex-Container-Start", std::to_string(start)},
          QueryPair{"X-Plex-Container-Size", std::to_string(kPageSize)}};
      const MetadataEnvelope page =
          plex_get_json(source_.api(), "list section items", path, query, read_metadata_envelope);
      const std::vector<PlexMetadata>& items = page.media_container.metadata;
      if (first_page) {
        // Only the first page's count is used; without one, the progress figure grows by that
        // page's items.
        announced = page.media_container.total_size;
        state_.running_total += announced.value_or(items.size());
        try {
          set_library_meta(source_.label(), static_cast<std::int64_t>(state_.running_total));
        } catch (const CoreError&) {
          // Only the expected total shown while the scan runs.
        }
        first_page = false;
      } else if (!items.empty() && items.front().rating_key == previous_first) {
        // The server ignores the start index: the same page again would never end.
        break;
      }
      for (const PlexMetadata& item : items) handle_item(item);
      start += items.size();
      // A short page ends the loop even below the announced count. The check after the loop
      // catches that: pages of 200 and 150 reach 350 of 450, so `complete` is cleared.
      if (items.size() < kPageSize || (announced && start >= *announced)) {
        ended = true;
        break;
      }
      // front() has an item here, because an empty page is shorter than kPageSize and has already
      // left the loop.
      previous_first = items.front().rating_key;
    }
    // A run whose generation has passed is not an incomplete listing, so it leaves without the
    // warning.
    if (!current()) return;
    if (!ended || (announced && start < *announced)) {
      state_.complete = false;
      log_warn("[plex] section " + section + " listed " + std::to_string(start) +
               (announced ? " of " + std::to_string(*announced) : std::string()) +
               " items before its listing ended; no song is removed in this sync");
    }
  }

  void handle_item(const PlexMetadata& item) {
    if (item.rating_key.empty()) return;
    // Marks the id as seen before anything can fail or return, so an item that yields no song is
    // still kept by prune. A repeated id stops here and is handled once.
    if (!state_.seen_ids.insert(item.rating_key).second) return;
    if (state_.known_ids.contains(item.rating_key)) {
      std::optional<std::string> fresh;
      if (item.thumb && is_safe_plex_media_path(*item.thumb)) fresh = item.thumb;
      const auto stored = state_.cover_tags.find(item.rating_key);
      const std::optional<std::string> stored_tag =
          stored == state_.cover_tags.end() ? std::nullopt : stored->second;
      // Stored songs are touched only for a changed cover tag; two absent tags count as equal.
      if (fresh == stored_tag) return;
      try {
        refresh_remote_song_cover(kKind, item.rating_key, fresh, [&](const std::string& thumb) {
          return download_plex_cover(source_, context_.cache_dir, thumb);
        });
      } catch (const CoreError&) {
        // The next sync finds the tags different again and retries.
      }
      return;
    }
    if (std::optional<Song> song =
            plex_item_to_song(source_, item, context_.cache_dir, std::nullopt)) {
      state_.pending.push_back(std::move(*song));
    }
    if (state_.pending.size() >= kBatchSize) store_pending();
  }

  // Stores the pending songs in one transaction; when that fails, one by one, so that one song
  // that cannot be stored does not take the others with it.
  void store_pending() {
    if (state_.pending.empty()) return;
    // Emptied before the insert, so a batch that fails is not tried again together with the next
    // one.
    std::vector<Song> batch = std::move(state_.pending);
    state_.pending.clear();
    try {
      insert_songs(batch, context_.generation);
      return;
    } catch (const CoreError& error) {
      log_warn("[plex] storing " + std::to_string(batch.size()) +
               " new songs failed, storing them one by one: " + error.what());
    }
    for (const Song& song : batch) {
      try {
        // A span over one song reuses the batch function, giving each song its own transaction.
        insert_songs(std::span<const Song>(&song, 1), context_.generation);
      } catch (const CoreError& error) {
        const auto* origin = song.origin.as<SongOrigin::Plex>();
        log_warn("[plex] could not store item " + (origin ? origin->item_id : song.file_hash) +
                 ": " + error.what());
        // The increment returns the old value, so only the first failure sees 0 and records its
        // reason.
        if (state_.unstored++ == 0) state_.first_store_error = error.what();
      }
    }
  }

  // Removes songs only after complete passes that saw at least one item. A failed removal is
  // logged and the playlists still follow.
  void prune() {
    if (!state_.complete) return;
    if (state_.seen_ids.empty()) {
      // An empty listing more likely means a server in trouble than a library emptied on
      // purpose: the library stays.
      log_warn("[plex] the server listed no items; no song is removed");
      return;
    }
    const std::vector<std::string> seen(state_.seen_ids.begin(), state_.seen_ids.end());
    try {
      prune_remote_songs(kKind, seen);
    } catch (const CoreError& error) {
      log_warn(std::string("[plex] removing songs the server no longer lists failed: ") +
               error.what());
    }
  }

  void sync_playlists() {
    const std::array<QueryPair, 1> audio = {QueryPair{"playlistType", "audio"}};
    MetadataEnvelope listing;
    try {
      // When this request fails the method returns before replace_playlists, leaving the stored
      // playlists as they were.
      listing = plex_get_json(source_.api(), "list playlists", "/playlists", audio,
                              read_metadata_envelope);
    } catch (const CoreError& error) {
      log_warn(std::string("[plex] failed to sync playlists: ") + error.what());
      return;
    }
    const std::array<QueryPair, 1> size = {QueryPair{"X-Plex-Container-Size", "10000"}};
    std::vector<SourcePlaylist> playlists;
    for (const PlexMetadata& playlist : listing.media_container.metadata) {
      if (playlist.rating_key.empty()) continue;
      const std::string path =
          playlist.key && is_safe_plex_media_path(*playlist.key)
              ? *playlist.key
              : "/playlists/" + plex_path_segment(playlist.rating_key) + "/items";
      MetadataEnvelope entries;
      try {
        entries =
            plex_get_json(source_.api(), "list playlist items", path, size, read_metadata_envelope);
      } catch (const CoreError& error) {
        log_warn("[plex] skipping playlist " + playlist.rating_key + ": " + error.what());
        continue;
      }
      // The prefix makes the stored id: rating key 77 becomes plex:77.
      SourcePlaylist stored{"plex:" + playlist.rating_key, "", {}};
      const std::string_view name =
          playlist.title ? trim_unicode_white_space(*playlist.title) : std::string_view();
      // A missing title and one of white space only both end up as "Playlist".
      stored.name = name.empty() ? "Playlist" : std::string(name);
      for (const PlexMetadata& entry : entries.media_container.metadata) {
        if (!entry.rating_key.empty()) stored.entries.push_back(entry.rating_key);
      }
      playlists.push_back(std::move(stored));
    }
    if (!current()) return;
    try {
      // All playlists are gathered first and handed over in one call, after the generation check,
      // so an outdated run writes none of them.
      replace_playlists(playlists, kKind);
    } catch (const CoreError& error) {
      log_warn(std::string("[plex] failed to store playlists: ") + error.what());
    }
  }

  PlexSource& source_;
  const SyncContext& context_;
  PlexSyncState state_;
};

}  // namespace

void PlexSource::sync(const SyncContext& context) {
  // The temporary lives until run returns, which keeps its references to the source and context
  // valid throughout.
  PlexSync(*this, context).run();
}

}  // namespace quill::core
