#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_db/store/song_keys.hpp"
#include "song/library_filters.hpp"
#include "song/song_sort.hpp"

namespace quill::core {

// A search word: normalised (search_normalize), ASCII letters small, never empty. It matches a
// song whose normalised title, artist, album or path holds it.
using SearchTerms = std::vector<std::string>;

// The words of `text` (cut at Unicode White_Space), each normalised; words that normalise to
// nothing (only combining marks) are dropped, repeats stay. Any thread.
SearchTerms split_search_terms(std::string_view text);

// The values of QueueStatus (song_keys.hpp) number the bits of a QueueMask.
using QueueMask = std::uint8_t;
constexpr QueueMask queue_bit(QueueStatus status) {
  return static_cast<QueueMask>(1u << static_cast<unsigned>(status));
}
inline constexpr QueueMask kAnyQueueStatus = 0b1111;
inline constexpr QueueMask kBusy =
    queue_bit(QueueStatus::Queued) | queue_bit(QueueStatus::Analysing);

// The queue status named by a stored status text; None for any other text.
QueueStatus queue_status_of(std::string_view text);

// One key of a listing's order. Texts compare without regard to ASCII case (NOCASE), the
// duration as a whole number of seconds, the status by its rank (analysing, failed, not
// analysed, queued, then analysed songs by transcript source). BusyFirst puts a song being
// analysed before a queued one, QueuePosition orders by the queue row's position; both put
// songs without a queue row first.
enum class SortKeyKind : std::uint8_t {
  Title,
  Artist,
  Album,
  Duration,
  Status,
  BusyFirst,
  QueuePosition,
  PlaylistPosition,
  Id,
};

struct SortKey {
  SortKeyKind kind;
  bool descending = false;

  friend bool operator==(const SortKey&, const SortKey&) = default;
};

// A library request read once: which songs it selects and in what order. The statements of
// song_filters.hpp and the listing index (listing_index.hpp) both answer from it.
//
// A song is selected when every condition that is set holds. Texts compare as exact bytes.
struct FilterPlan {
  // Two conditions contradict each other (an artist and an album of another artist, analysed
  // and not analysed, a queue status and another one): no song is selected.
  bool selects_nothing = false;
  std::optional<std::string> playlist;  // a member of the playlist with this id
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> transcript_source;
  std::optional<std::string> folder;  // the path begins with these bytes
  std::optional<bool> analysed;       // is_analyzed is 1 (true) or 0 (false)
  bool video = false;                 // is_video is 1
  QueueMask queue = kAnyQueueStatus;  // the allowed statuses of the song's queue row
  SearchTerms terms;                  // each occurs in one of the song's texts
  // The sort keys, first key first. When the last key is not Id, songs equal in every key come
  // in id order.
  std::vector<SortKey> order;

  friend bool operator==(const FilterPlan&, const FilterPlan&) = default;
};

// The plan of a song page: the filters (empty texts, unknown query and status words and
// searches without words add nothing), then `extra_terms` (the words of the page's own
// search); in the order of `sort`, each key, then the id in the direction of the last key;
// without a sort list (or an empty one), busy songs first and then queue order for the
// "queued" group, playlist position for a playlist, then artist and title.
FilterPlan plan_listing(const LibraryMenuFilters& filters, const SearchTerms& extra_terms,
                        const std::optional<SongSortList>& sort);

// The plan of a bulk operation on the songs of `filters`: ordered by playlist position for a
// playlist, then artist and title.
FilterPlan plan_selection(const LibraryMenuFilters& filters);

}  // namespace quill::core
