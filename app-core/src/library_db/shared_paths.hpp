#pragma once

#include <cstdint>

#include "library_db/sqlite.hpp"

namespace quill::core {

// Makes one row of each path that several rows hold (another program stored a second song of a
// path while the paths' index was missing), keeping the user's work of all of them: the row kept
// is the one analysed, else one with a queue row, else the first stored; the playlist entries of
// the others move to it (a playlist that holds both keeps the kept row's own entry), and the
// others go with their queue rows where no song has their hash any more. Gives how many rows
// went. Throws CoreError. Library lock held by the caller, inside a transaction.
std::int64_t merge_rows_of_shared_paths(SqliteDb& db);

}  // namespace quill::core
