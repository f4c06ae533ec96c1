#pragma once

#include <cstdint>

#include "library_db/listing_fixture.hpp"
#include "song/library_listing.hpp"

// The library menu as its defining statements give it, and random libraries to compare any
// faster way of building it with. Used by the menu's equivalence test; a rewrite of the menu
// keeps that test as its guard.
namespace quill::test {

// The whole menu, counted row by row from
//   SELECT songs.path, songs.artist, songs.album, songs.is_analyzed, songs.is_video,
//     songs.transcript_source, analysis_queue.status FROM (songs LEFT OUTER JOIN analysis_queue
//     ON (analysis_queue.file_hash = songs.file_hash))
//     ORDER BY songs.artist COLLATE NOCASE, songs.album COLLATE NOCASE
// (artists, albums and folders in the order of their first rows, each folder showing the
// prefix of its first row), the queue rows for the totals and the playlists' own statement,
// on the installed library connection.
core::LibraryMenuItems library_menu_by_statement();

// Fills an empty library with a random one drawn from `seed`: up to `max_songs` songs whose
// artists, albums, titles and folder names differ in ASCII case, accents and script (Latin,
// Cyrillic, CJK), with many equal sort keys (texts, whole seconds of the duration, transcript
// sources, flags); shared file hashes, queue rows of every status
// (some without a song), paths with doubled or mixed separators and some outside the library
// folder, and playlists whose names differ in case only.
void fill_random_library(ListingLibrary& library, std::uint64_t seed, std::size_t max_songs);

}  // namespace quill::test
