#pragma once

#include <optional>

#include "library_db/listing/song_filters.hpp"
#include "song/library_filters.hpp"
#include "song/library_listing.hpp"
#include "song/song_sort.hpp"

// The song listing as its defining statements give it, to compare the listing index with.
namespace quill::test {

// The ORDER BY of the page statement (without the words ORDER BY): the sort list's terms and
// songs.id, or the default order (busy first and queue position for the "queued" group,
// playlist position, artist, title).
core::SqlOrder order_by_statement(const core::LibraryMenuFilters& filters,
                                  const std::optional<core::SongSortList>& sort);

// The whole listing read by statements on the installed library connection: the meta row; the
// page, SELECT songs.payload FROM songs WHERE <filters and terms> ORDER BY <order> LIMIT ?
// OFFSET ?; and the three counts, COUNT(*) with the same conditions, then with is_analyzed = 1,
// then with a queue row queued or analysing added.
core::SongsStore listing_by_statement(const core::LoadSongsParams& params);

// The library-wide counts by their statements: the meta row, then COUNT(*) of all songs, of
// those with is_video 0 and 1, and of those with is_analyzed 1.
core::SongsMeta songs_meta_by_statement();

}  // namespace quill::test
