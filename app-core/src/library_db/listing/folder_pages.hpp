#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library_db/listing/filter_plan.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/store/sqlite.hpp"

namespace quill::core {

// Songs of a folder, at most, that the statements read one by one for a page and its counts.
inline constexpr std::uint64_t kSmallFolderSongs = 4096;

// The page (ids in page order) and counts of a plan that selects a folder, answered by
// statements before the listing index is built, as the statements of song_pages.cpp answer it:
// the folder's songs are a range of the path index (the paths from the folder's bytes to the
// first text past every text that begins with them).
//
// A folder of at most `small_folder` songs: its songs are read through that range, the page
// sorted by SQLite, the counts taken row by row; any other conditions of the plan apply. A
// larger one: the ids of the range (or of the songs outside it, when fewer) are held in memory,
// the page is the first of the folder's songs met in a walk of the order's index, and the
// counts are those of the range and of the analysed and busy songs found through their own
// indexes; only for a plan without other conditions, in an order that an index gives (the
// default order, or one of title, artist, album, duration or status). None for any other plan,
// and for search words: the listing index answers those. On any connection to the library (a
// reader's, in a read transaction, gives page and counts of one commit).
std::optional<ListingSelection> select_folder_by_statements(
    SqliteDb& db, const FilterPlan& plan, std::uint64_t skip, std::uint64_t take,
    std::uint64_t small_folder = kSmallFolderSongs);

// The statement whose rows a large folder's page is taken from: every song's id, in the plan's
// order ending with the id; for the status order, the ids of the songs whose rank without a
// queue row lies between two bound values, in that rank's order. For the query plans of tests.
std::string folder_walk_statement(const FilterPlan& plan);

// Whether an index of the songs gives the plan's order (folder_walk_statement walks it).
bool order_has_index(const FilterPlan& plan);

}  // namespace quill::core
