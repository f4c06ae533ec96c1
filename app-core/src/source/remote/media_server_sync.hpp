#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core_error/core_error.hpp"
#include "song/song.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// One listing of a chosen library: Plex lists each section twice (tracks, then music videos),
// Jellyfin each chosen library or the whole server, Navidrome its album list.
struct MediaListing {
  std::optional<std::string> library;  // none: the whole server
  std::string part;                    // what of the library is listed (Plex's item type)
  // A listing whose failure does not end the sync (Plex's music videos, which some servers do
  // not list): the sync goes on, but it removes no song.
  bool optional = false;
};

// An item as a kind reads it from the server; making it asks the server nothing.
struct MediaItem {
  std::string id;            // empty: the entry is not kept
  std::optional<Song> song;  // none: listed but not a song (an album, a photo)
  // What the cover is fetched by, as the song's origin records it; none: no cover.
  std::optional<std::string> cover_tag;
};

// One page of a listing.
struct MediaPage {
  // Every entry of the page by its id, in order ("" for one without): the paging counts them,
  // and a page whose every entry came earlier in the same listing is a repeat.
  std::vector<std::string> entries;
  // The items among the entries (a kind whose entries are albums leaves it empty).
  std::vector<MediaItem> items;
  // The number of entries the server reports for the whole listing, when it reports one.
  std::optional<std::uint64_t> total;
  // Songs the page announces (the song counts of Subsonic albums), shown while the sync runs.
  std::uint64_t announced_songs = 0;
};

struct MediaPlaylist {
  std::string id;
  std::optional<std::string> name;
  // Where the server says the entries are, for a kind that reads them there.
  std::optional<std::string> key;
};

// What one kind of media server supplies to the sync: how to list a page, how an item becomes a
// song, how a cover is fetched. Requests are signed by the kind's own clients. Every failure is
// a CoreError; a RefusedCredential ends the sync at once. Used by the scan thread.
class MediaServerKind {
 public:
  virtual ~MediaServerKind() = default;

  // "plex", "jellyfin" or "navidrome": the songs' origin kind, the playlists' id prefix and the
  // log tag.
  virtual std::string_view origin_kind() const = 0;
  virtual std::string label() const = 0;
  // The listings of the chosen libraries, in order. Throws when nothing can be listed.
  virtual std::vector<MediaListing> listings() const = 0;
  // The info line that ends a sync, from the number of items seen and the sum of the counts the
  // listings reported: by default "[<kind>] Sync done — saw <seen> items".
  virtual std::string done_line(std::uint64_t seen, std::uint64_t reported) const;
  // The warning logged when an optional listing fails: by default "[<kind>] <listing> could not
  // be listed: <error>".
  virtual std::string unavailable_line(const MediaListing& listing, const CoreError& error) const;
  // The count stored for the library at the end: by default the items seen.
  virtual std::uint64_t library_count(std::uint64_t seen, std::uint64_t /*reported*/) const {
    return seen;
  }
  // Entries asked for a page.
  virtual std::size_t page_size() const = 0;
  virtual MediaPage list_page(const MediaListing& listing, std::uint64_t start) const = 0;
  // Whether the entries of a page are albums whose items come from album_items (Subsonic's
  // album list) rather than items. A failed album makes its listing incomplete.
  virtual bool entries_are_albums() const { return false; }
  virtual std::vector<MediaItem> album_items(const std::string& /*album*/) const { return {}; }
  // The bytes of a cover image, at most kCoverByteLimit of them.
  virtual std::string fetch_cover(std::string_view item_id, std::string_view tag) const = 0;
  // Looks the item up by its id: true when the server has it, false only when the server answers
  // that it has no such item (a NotFoundAnswer). Every other failure throws, and confirms
  // nothing.
  virtual bool has_item(const std::string& id) const = 0;
  virtual std::vector<MediaPlaylist> list_playlists() const = 0;
  // The item ids of a playlist, in order.
  virtual std::vector<std::string> playlist_entries(const MediaPlaylist& playlist) const = 0;
};

// The paging rule of one listing. A listing goes on page after page until the count the server
// reports is reached, an empty page comes, or a short page comes: shorter than asked and than an
// earlier page (a server that caps the page size answers each full page with the same smaller
// count), or shorter than asked once the reported count is reached. A page that repeats an
// earlier one (a server or proxy that ignores the start) ends it incomplete. A listing with a
// count is complete only when it ended that way, the count never changed while it was listed,
// and the distinct ids seen are exactly that many: an order that shifts between pages repeats
// some entries and never lists others, which a count of entries would not show. A listing
// without a count is complete when it ended that way.
class ListingPages {
 public:
  explicit ListingPages(std::size_t page_size) : page_size_(page_size) {}

  // Takes the next page's entries and the count reported with it; false when the listing ends.
  bool take(std::span<const std::string> entries, std::optional<std::uint64_t> total);
  // The start of the next page: the entries taken so far.
  std::uint64_t start() const noexcept { return start_; }
  // The distinct ids taken so far (entries without an id are not counted).
  std::uint64_t distinct() const noexcept { return seen_.size(); }
  bool complete() const noexcept { return complete_; }
  bool repeated() const noexcept { return repeated_; }
  // Whether a page reported another count than the first one that reported one.
  bool total_changed() const noexcept { return total_changed_; }
  // The count the last page that reported one reported.
  std::optional<std::uint64_t> total() const noexcept { return total_; }

 private:
  std::size_t page_size_;
  std::uint64_t start_ = 0;
  std::size_t largest_page_ = 0;
  std::optional<std::uint64_t> total_;
  std::unordered_set<std::string> seen_;
  bool complete_ = false;
  bool repeated_ = false;
  bool total_changed_ = false;
};

// Brings the library in line with the server: lists every listing page by page, stores each
// new item once as a song (with its cover), fetches the covers of stored songs whose cover tag
// changed (storing the new tag with the new picture), removes the stored songs that the server
// confirms gone and replaces the playlists (a playlist that cannot be read keeps its stored
// version). Stops, with success, once a newer scan takes over. A failed page ends the sync with
// its error; a refused credential ends it at once. New songs that could not be stored end it,
// after everything else, with the error "<N> new <Kind> songs could not be stored: <first
// reason>". Scan thread.
//
// Removing: only after every listing was complete, and only songs missing from it that the
// server confirms gone. Up to kMostLookups missing songs are each looked up by id (has_item) and
// go on "not found"; a lookup that fails ends the lookups and the songs not yet confirmed stay.
// More missing songs than that (a library emptied, or a listing gone wrong) are confirmed by a
// sample of kSampleLookups of them, spread over the missing ids, that must all be not found, and
// then by a second listing that must be complete and leave them out as well; anything else
// removes nothing. A library that suddenly lists nothing thus loses nothing while the server
// still has its songs.
//
// The listings of a complete sync are stored for the kind, with the distinct ids each listed.
// When a library was taken out of the chosen ones since (or the whole server gave way to some
// libraries), the user's change confirms the missing songs gone: they are removed without
// lookups, provided each listing reported a count and saw as many distinct ids, or listed
// nothing as it did at the last complete sync. Otherwise the rule above holds and the stored
// listings stay, so that the next complete sync sees the change. A sync with nothing stored, or
// one that took no library out, removes only songs the server confirms gone; a listing of
// nothing from a sync whose missing songs the server did not all confirm gone is not stored as
// an empty library.
void sync_media_server(const MediaServerKind& kind, const SyncContext& context);

// The most songs missing from a listing that are each looked up, and the size of the sample
// looked up when more are missing.
inline constexpr std::size_t kMostLookups = 200;
inline constexpr std::size_t kSampleLookups = 25;

// The item's cover kept in the songs cache, or none when it has no tag or the fetch fails
// (a RefusedCredential is thrown). Nothing is logged. Blocking.
std::optional<std::filesystem::path> fetch_item_cover(const MediaServerKind& kind,
                                                      const std::filesystem::path& songs_cache_dir,
                                                      std::string_view item_id,
                                                      const std::optional<std::string>& tag);

// Takes a fresh read of a stored song's item into `song`: the stored cover is kept when the tag
// did not change and the file is there, else fetched. Throws CoreError when the item is no song
// or its cover cannot be fetched; `song` is then left as it was.
void refresh_media_song(const MediaServerKind& kind, Song& song, MediaItem fresh,
                        const std::optional<std::string>& stored_tag,
                        const std::filesystem::path& songs_cache_dir);

}  // namespace quill::core
