#pragma once

#include <cstdint>
#include <optional>

#include "library_db/listing/listing_index.hpp"
#include "library_db/listing/song_filters.hpp"
#include "song/library_filters.hpp"
#include "song/library_listing.hpp"

namespace quill::core {

// The library-wide counts and label, all read under one hold of the library lock: the counts
// from the listing index once it is built (brought up to date first), else from the table.
// While a scan's long store runs, all from the table as last committed, on a reader connection
// (LibraryConnectionCell::read), without the library lock.
// While the legacy song import runs, `count` and `processed_count` report its total and
// progress instead.
// Throws CoreError (the not-found error when the meta row is missing). Any thread.
SongsMeta query_songs_meta();

// query_songs_meta, or the empty SongsMeta when it fails (the failure is logged). Any thread.
SongsMeta load_songs_meta_or_default();

// The three counts (FilteredCounts, listing_index.hpp) of the songs that the request's filters
// and `terms`, the prepared terms of its own search, select, from one selection of the listing
// index. Sort, skip and take take no part. Throws CoreError. Any thread.
FilteredCounts count_filtered_songs(const LoadSongsParams& params,
                                    const std::optional<SearchTerms>& terms);

}  // namespace quill::core
