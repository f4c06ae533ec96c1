#pragma once

#include <optional>

#include "library_db/listing/song_filters.hpp"
#include "song/library_filters.hpp"
#include "song/library_listing.hpp"
#include "song/song_sort.hpp"

namespace quill::core {

// Song pages come from the connection's listing index (listing_index.hpp), or before it is
// built from the listing's statements (for requests without search words), in the order of
// the listing's statement: with a sort list, one key per element, then songs.id in the direction of
// the last element; without one, songs being analysed, then queue order, for the "queued" quick
// group; playlist position for a playlist; then artist and title without regard to ASCII case,
// and songs.id. While a scan's long store holds the library (store_row_batches), pages and
// counts come from the listing's statements on a reader connection, as the last commit left the
// library, and wait for no lock.

// The songs of one page, decoded in page order. `skip` and `take` are clamped to the range of
// a signed 64-bit integer. Throws CoreError (a payload of the page that does not decode fails
// the whole page). Any thread; takes the library lock for short steps only.
std::vector<Song> load_song_page(const LoadSongsParams& params,
                                 const std::optional<SearchTerms>& terms);

// The meta row, then the page with the filtered counts of the same selection. Throws
// CoreError. Any thread.
SongsStore load_song_listing(const LoadSongsParams& params);

// load_song_listing, or the empty listing when it fails (the failure is logged). Any thread.
SongsStore load_songs_page_or_empty(const LoadSongsParams& params);

// The search terms of a request's own search text; none when it yields no term.
std::optional<SearchTerms> request_search_terms(const LoadSongsParams& params);

}  // namespace quill::core
