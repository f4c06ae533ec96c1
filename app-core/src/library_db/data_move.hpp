#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::core {

// Moving the data directory and the caches to folders the user chose in the first-run setup.
// Every operation that fails throws CoreError (Message) with its user-facing text; none of them
// logs. They run on the caller's thread and hold no lock of their own.
//
// Paths are compared component by component: repeated and trailing separators do not count, a
// "." is dropped except at the start, ".." is an ordinary component, letter case counts.

// An empty path fails ("data_path cannot be empty"); an absolute one is kept; a relative one is
// joined to the current directory.
std::filesystem::path normalize_data_path(const std::filesystem::path& path);
// Whether both name one place: their canonical forms when both resolve, else as written.
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `path` is `directory` or lies below it, as written.
bool path_lies_inside(std::string_view path, std::string_view directory);

// Moves the data directory to `requested` and gives the new directory: copies its entries (not
// config.json, quillborant.log or .secret_seed, which belong to the base directory), copies
// songs.db through SQLite's backup, rewrites the stored cover paths, switches the library
// connection to the copy, records data_path and only then deletes the originals. A requested
// directory that is already the data directory is only recorded and reopened.
std::filesystem::path move_data_path(const std::filesystem::path& requested);
// Moves one cache directory's content to `requested`, deleting the copied originals.
void move_cache_dir(const std::filesystem::path& current, const std::filesystem::path& requested);

// The names of the copied top-level entries, in listing order. config.json and quillborant.log
// are never copied.
std::vector<std::filesystem::path> copy_data_entries(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);
// Files are replaced, directories merged into, links recreated with their stored target.
void copy_path_recursive(const std::filesystem::path& source,
                         const std::filesystem::path& destination);
// Never fails: what cannot be deleted stays.
void remove_copied_entries(const std::filesystem::path& directory,
                           const std::vector<std::filesystem::path>& names);

// Moves stored cover paths under `old_dir` to `new_dir` in songs.db of the data directory.
void rewrite_songs_db_paths(const std::filesystem::path& old_dir,
                            const std::filesystem::path& new_dir);
// The same on a given database file, through a connection of its own, in one transaction. A
// missing file is no error. Song paths are never changed.
void rewrite_song_paths_in_db(const std::filesystem::path& db_file,
                              const std::filesystem::path& old_dir,
                              const std::filesystem::path& new_dir);
// `path` moved from below `old_dir` to below `new_dir`, or none when it does not lie inside.
std::optional<std::string> replace_path_prefix(std::string_view path,
                                               const std::filesystem::path& old_dir,
                                               const std::filesystem::path& new_dir);
// Opens songs.db in `new_dir` and makes it the library connection.
void reopen_library_after_move(const std::filesystem::path& new_dir);

}  // namespace quill::core
