#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "library_db/store/sqlite.hpp"

namespace quill::core {

// Makes one row of each path that several rows hold (another program stored a second song of a
// path while the paths' index was missing), keeping the user's work of all of them: the row kept
// is the one analysed, else one with a queue row, else the first stored. It takes what the
// others of its own content made and it lacks (the analysis, its language, transcript source and
// key, the playback's key, tempo and key offset), and is written again with every column a copy of
// its payload; the playlist entries of the others move to it (a playlist that holds both keeps
// the kept row's own entry), and the others go with their queue rows where no song has their
// hash any more. Gives how many rows went. Throws CoreError. Library lock held by the caller,
// inside a transaction.
std::int64_t merge_rows_of_shared_paths(SqliteDb& db);

// Shared by the statement files of the library database.
namespace library_detail {

// Most values bound to one list statement: far below SQLite's parameter limit.
inline constexpr std::size_t kListChunk = 500;

// "?, ?, ?" with `count` placeholders.
std::string placeholders(std::size_t count);
// Deletes the songs rows with these ids, in chunks, and the queue rows of the hashes no song
// has any more; the caller holds a transaction.
void delete_song_ids(SqliteDb& db, std::span<const std::int64_t> ids);

}  // namespace library_detail

}  // namespace quill::core
