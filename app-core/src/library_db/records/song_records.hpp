#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/function_ref.hpp"
#include "library_db/store/shared_paths.hpp"
#include "library_db/store/sqlite.hpp"
#include "song/song.hpp"
#include "song/song_row.hpp"

namespace quill::core {

// The songs table. A song's identity here is its file hash; several rows may share one.
// Every function runs through with_library_connection: any thread, takes the library lock,
// throws CoreError. Songs are turned into rows before the lock is taken. In the list writers a
// song whose paths have no text form is left out with a log line; the others are stored.

// Stores new songs of the scan `generation` in one transaction, as long as the scan generation
// still equals it; once it moves on the call rolls back and succeeds with nothing stored.
// A failing insert (a path already stored) rolls back the whole call.
void insert_songs(std::span<const Song> songs, std::uint64_t generation);
// insert_songs for the songs of a media server's listing: a song whose path is stored already,
// or stands earlier in the list, is left out and the rest are stored, so that one item listed
// twice costs no other song.
void insert_new_songs(std::span<const Song> songs, std::uint64_t generation);
// insert_songs of songs already turned into rows (storable_row), for callers that do that on
// threads of their own.
void insert_song_rows(std::span<const SongRow> rows, std::uint64_t generation);
// A scan's stream of new rows, for store_row_batches: `next(true)` waits for the next batch
// (empty: the stream has ended); `next(false)` gives the next batch only when one is ready, else
// an empty one at once.
using RowBatches = FunctionRef<std::vector<SongRow>(bool wait)>;
// Stores the batches of the scan `generation` in the order `next` hands them over, until the
// stream ends. Batches ready back to back share one transaction (at most 100,000 rows; ended
// early when another thread waits for the library), and while the stream lasts the connection
// keeps a larger page cache: a large first scan then writes each index page once per
// transaction instead of once per batch. Meanwhile pages, counts and the meta poll read the last
// commit on reader connections; a transaction that such a read looked on ends after a second, so
// that the next read finds its rows. A batch that fails (a path stored meanwhile) leaves out its
// own rows only. Once the generation moves on, the transaction in progress is rolled back and the
// rest of the stream is taken and dropped. Throws CoreError "could not store the songs found: …"
// when a commit fails (that transaction's rows are not stored); the stream can be taken on with
// another call. Into an empty songs table (a first scan) the rows are stored without the indexes
// whose keys they bring in no order and those of the other sort orders, which are made once the
// stream has ended (defer_indexes), and each batch is logged for the menu as a change to count,
// not song by song (menu_changes.hpp). When those indexes cannot be made (another program holds
// the library longer than the wait for it), every row stays stored and the call throws CoreError
// "could not index the library's songs: …"; the next store, or the next scan
// (make_missing_indexes), makes them, and meanwhile every other writer of songs' paths makes
// the paths' index before it writes (with_paths_unique). A store into a library that holds songs
// makes them first, failing with the same words.
void store_row_batches(std::uint64_t generation, RowBatches next);
// Each batch once stored (or dropped), for a caller that frees its rows on another thread: a
// row's texts were made by the thread that read it, and freeing them on the writer's thread took
// it some 2 us a row. What `spent` leaves in the batch is freed by the writer.
using SpentRows = FunctionRef<void(std::vector<SongRow>& batch)>;
void store_row_batches(std::uint64_t generation, RowBatches next, SpentRows spent);
// Makes the indexes that a first store could not make as it ended: a scan calls it before its
// sync. Nothing, and no write, when none is missing. Throws CoreError "could not index the
// library's songs: …".
void make_missing_indexes();
// The row that the list writers store for `song`; none for a song whose paths have no text
// form, with the line that the writers log for it in `skipped`. Any thread; no lock.
std::optional<SongRow> storable_row(const Song& song, std::string& skipped);
// The same inserts without the generation check (the legacy import's batches).
void insert_songs_batch(std::span<const Song> songs);
// Empties the table and stores `songs`, in one transaction. Playlist rows of the deleted songs
// go with them; queue rows stay.
void replace_all_songs(std::span<const Song> songs);
// Rewrites every row with that hash from `song`, keeping their file_hash. Rows of one hash are
// one content at several places (the same file in two folders, one download listed by two server
// items): each row keeps its own path and what its place gives it, its cover and UltraStar files,
// and a row of another server item that item's own entry (title, artist, album, duration, video
// flag, origin). One transaction.
void update_song(std::string_view file_hash, const Song& song);
// Moves the song's rows from the old hash to the new one (hash taken from `song`), with its queue
// row; a queue row stored under the new hash is dropped. The first row takes the song's path
// unless another song holds it already; every other row keeps its place as update_song keeps it.
// One transaction.
void update_song_hash(std::string_view old_hash, std::string_view new_hash, const Song& song);

std::optional<Song> get_song_by_hash(std::string_view file_hash);
// Songs in the order SQLite gives them; a hash given twice yields its songs once.
std::vector<Song> get_songs_by_hashes(std::span<const std::string> file_hashes);
// Any failure gives an empty list.
std::vector<Song> load_songs_by_hashes_or_empty(std::span<const std::string> file_hashes);

std::unordered_set<std::string> load_song_paths();
// Deletes every song whose path is not among `kept_paths` (exact text), except the songs at or
// below one of `unseen_places` (folder paths as text), which a walk could not look into. With
// both lists empty the table is emptied. Queue rows of deleted songs go with them, unless
// another song has the same hash.
void prune_missing_paths(std::span<const std::string> kept_paths,
                         std::span<const std::string> unseen_places = {});

// Shared by the statement files of this module.
namespace library_detail {

// Rows of the songs that have a text form, logging the others.
std::vector<SongRow> rows_of_storable(std::span<const Song> songs);
void insert_row(SqliteDb& db, const SongRow& row);
// The stored payload as a Song; throws CoreError carrying the JSON error.
Song decode_payload(const std::string& payload);

}  // namespace library_detail

}  // namespace quill::core
