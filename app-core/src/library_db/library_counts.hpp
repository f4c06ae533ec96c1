#pragma once

#include <cstdint>
#include <optional>

#include "library_db/song_filters.hpp"
#include "song/library_filters.hpp"
#include "song/library_listing.hpp"

namespace quill::core {

// The library-wide counts and label, all read under one hold of the library lock. While the
// legacy song import runs, `count` and `processed_count` report its total and progress instead.
// Throws CoreError (the not-found error when the meta row is missing). Any thread.
SongsMeta query_songs_meta();

// query_songs_meta, or the empty SongsMeta when it fails (the failure is logged). Any thread.
SongsMeta load_songs_meta_or_default();

// The counts of the songs that a page request's filters and search terms select.
struct FilteredCounts {
  std::uint64_t total = 0;
  std::uint64_t analyzed = 0;
  std::uint64_t busy = 0;  // queued or analysing

  friend bool operator==(const FilteredCounts&, const FilteredCounts&) = default;
};

// The three counts under one hold of the library lock; `terms` are the prepared terms of the
// request's own search. Sort, skip and take take no part. Throws CoreError. Any thread.
FilteredCounts count_filtered_songs(const LoadSongsParams& params,
                                    const std::optional<SearchTerms>& terms);

}  // namespace quill::core
