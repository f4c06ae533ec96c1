#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/fair_mutex.hpp"
#include "common/function_ref.hpp"
#include "common/guarded.hpp"
#include "core_error/core_error.hpp"
#include "json/error.hpp"
#include "library_db/store/menu_changes.hpp"
#include "library_db/store/sqlite.hpp"

namespace quill::core {

// The schema version that open_library_db brings every file to.
inline constexpr int kLibrarySchemaVersion = 2;

// `path` as text; throws CoreError "library db path cannot be represented as UTF-8".
std::string library_db_path_text(const std::filesystem::path& path);

// Opens (creating it and its folder when missing) the library database at `path`, checks the
// whole file (PRAGMA quick_check) unless the last run left it whole (clean_shutdown.hpp) and
// its version is one this program knows, registers search_normalize, applies the connection
// settings (a busy time-out among them, so that another process's write lock is waited for) and
// migrates the schema to version 2. Each migration commits together with its user_version, so
// an interrupted one leaves the previous version behind. Then adds the listing's indexes that
// are missing, as far as the file's songs table allows. A file of a newer schema version, or a
// negative one, is refused and never written to. Throws CoreError naming the file: Io for the
// folder, Message for a path without a text form, a damaged file or an unknown version, Other
// for any other database error (the connection is closed then).
// Any thread; the caller owns the connection.
SqliteDb open_library_db(const std::filesystem::path& path);

// open_library_db for start-up: a file that is no database or a damaged one is kept aside as
// "songs.db.unreadable-<unix time>" (its write-ahead log beside it, renamed alike), logged with
// both names, and a fresh library is opened in its place. Throws CoreError as open_library_db
// does, and when a damaged file cannot be moved away. Any thread.
SqliteDb open_library_db_or_start_fresh(const std::filesystem::path& path);

// The library's generation: a number that triggers in the schema set anew, to a random value,
// at every change of what the library menu counts (songs' paths, hashes, titles (which order
// them), artists, albums, analysed, transcript and video flags; queue states; playlists and their
// songs; the library folder), whichever program writes the file. Two reads that give the same
// number see the same menu, also across a restored backup or a replaced file, which carry their own
// number. None when the file has no generation (one the open could not add it to). Throws
// CoreError. Library lock held by the caller.
std::optional<std::int64_t> library_generation(SqliteDb& db);

// For a store of many new songs on the library connection: moves the generation on once, then
// runs `fn` with the schema's triggers off on `db`, so that the rows `fn` inserts do not each run
// the generation's trigger (with a trigger, each row's statement keeps a journal of its own), and
// logs the songs it inserted in one statement (menu_changes.hpp), or, beyond what a menu would
// follow, that the menu must be counted. Only for inserts: a delete's cascades must not be left
// to it. Throws CoreError. Library lock held by the caller, inside the transaction or savepoint
// that `fn` writes in.
void with_generation_moved_once(SqliteDb& db, FunctionRef<void()> fn);

// For a change of many rows that the log of changes (menu_changes.hpp) can describe as one of
// `kind`: logs it, then runs `fn`, which makes it, with the triggers off. Throws CoreError.
// Library lock held by the caller, inside the transaction that `fn` writes in.
void with_change_logged_once(SqliteDb& db, MenuChangeKind kind, FunctionRef<void()> fn);

// After a commit of a long store that readers looked on: folds the write-ahead log into the file
// and has the next transaction start it over, once it has grown past 16 times the automatic
// checkpoint's size (512 MB). Readers on older commits keep the automatic checkpoint from folding
// in the whole log, and then the log from starting over, so that it would grow by every transaction
// of the store; this waits for them (up to the busy time-out) instead. A log still in use is left
// as it is. Never throws. Library lock held by the caller, outside a transaction.
void restart_grown_log(SqliteDb& db) noexcept;

// For as long as a long store lives: the library connection's commits no longer fold the
// write-ahead log into the file themselves (the automatic checkpoint, which waited for the disk
// on the store's thread). After a commit that left the log as long as the automatic checkpoint
// folds, `committed` folds it on a connection and a thread of its own while the store goes on;
// the store's next transaction `wait`s for that fold first, so that it starts the log over as
// after an automatic checkpoint, and the log grows no longer than before. A fold that fails
// leaves the log to the next automatic checkpoint. When it ends, it waits for the fold, the
// automatic checkpoint is back, and what was written since is folded beside the caller
// (LibraryConnectionCell::fold_log_beside). Throws CoreError from the constructor only.
class LogFoldedBeside {
 public:
  LogFoldedBeside();
  LogFoldedBeside(const LogFoldedBeside&) = delete;
  LogFoldedBeside& operator=(const LogFoldedBeside&) = delete;
  ~LogFoldedBeside();

  // After the store's commit on `db`; when readers looked on meanwhile (`looked_on`) and the log
  // has grown past what restart_grown_log starts over, that is done at once instead. Library lock
  // held by the caller, outside a transaction.
  void committed(SqliteDb& db, bool looked_on);
  // Returns once no fold runs. The store's thread.
  void wait();

 private:
  std::atomic<int> frames_{0};  // in the log after the connection's last commit
  std::thread fold_;
};

// For a long store into an empty songs table: drops the indexes whose keys the rows bring in no
// order (the path, the file hash, artist and title) and those that only pages in other orders
// than the default one use (by title, album, duration, status), so that each row is stored
// without them; make_missing_indexes makes them once the store ends, sorting each in one go, and
// every open adds any that a run ending meanwhile left out. Pages asked meanwhile come from the
// listing index the store keeps (song_pages.cpp), else from readers that sort the songs stored so
// far; a song looked up by its hash or path meanwhile is found by reading those songs.
//
// The path's index is unique. A file whose table still holds that index itself (as the first
// migration makes it, and nothing can drop it) has the empty table made again with the same
// columns and a unique index of its own; it stays while the legacy import writes beside the
// store. Meanwhile nothing refuses a second song of a path: the store's own rows come from one
// walk of the folder, and make_missing_indexes merges any that another program stored twice;
// this program's other writers write through with_paths_unique. False, dropping nothing, when
// the table holds songs. Throws CoreError. Library lock held by the caller, inside a
// transaction.
bool defer_indexes(SqliteDb& db);
// Makes the songs' indexes that are missing, in one transaction: those that defer_indexes drops
// (a first store runs, or one ended without making them because another program held the file
// longer than the wait for it), the paths' unique one among them, merging first the rows that
// share a path (merge_rows_of_shared_paths). The connection's page cache is its own again
// first. Nothing, and no write, when none is missing. Throws CoreError. Library lock held by the
// caller, outside a transaction.
void make_missing_indexes(SqliteDb& db);
// The one way to write songs' paths: runs `write` once the songs' unique index of paths is
// there, made where the file has none as make_missing_indexes makes it, so that outside a first
// store's own rows a second song of a path is always refused, also after a first store whose
// end could not make the index. Throws CoreError. Library lock held by the caller, inside a
// transaction.
void with_paths_unique(SqliteDb& db, FunctionRef<void()> write);

// Whether the file's schema holds a table, index or trigger of this name. Throws CoreError.
bool schema_holds(SqliteDb& db, const char* name);

// The name of the songs' unique index of paths: the table's own or the one a first store made;
// none while a first store goes without it. Throws CoreError.
std::optional<std::string> songs_path_index(SqliteDb& db);

// The larger page cache of a scan's long store (store_row_batches) when `on`; else the
// connection's own again, giving the larger cache's memory back. Throws CoreError.
void use_long_store_cache(SqliteDb& db, bool on);

// What a module above the store keeps beside each connection of a cell: the listing index, the
// kept menu. The module registers a kind of part with the cell (register_part): the cell makes
// one part of each kind for every connection it stores, before any statement runs on it, drops it
// once the connection is closed, and tells it of a long store and of the run's clean end through
// the kind's calls, each of which may be left empty.
class ConnectionPart {
 public:
  virtual ~ConnectionPart() = default;
};

struct ConnectionPartKind {
  // The address of a constant of the registering module: tells the kinds apart.
  const void* key = nullptr;
  // The part of a new connection; `file` names its library file, empty for one without.
  std::function<std::shared_ptr<ConnectionPart>(SqliteDb& db, const std::string& file)> made_for;
  // Under the library lock: a long store (store_row_batches) begins, storing up to
  // `transaction_rows` rows in each of its transactions; has ended a transaction (committed or
  // rolled back); ends.
  std::function<void(ConnectionPart&, SqliteDb&, std::size_t transaction_rows)> on_store_begin;
  std::function<void(ConnectionPart&, SqliteDb&)> on_store_step;
  std::function<void(ConnectionPart&, SqliteDb&)> on_store_end;
  // The last step of a long store's end, without the lock; also when on_store_end could not run.
  std::function<void(ConnectionPart&)> on_store_left;
  // At the run's clean end (note_clean_shutdown), with the library file `file` at `generation`:
  // whether the part left beside the file what the next run takes up (clean_shutdown.hpp).
  std::function<bool(ConnectionPart&, SqliteDb&, const std::optional<std::int64_t>& generation,
                     const std::string& file)>
      on_clean_end;
};

// Connections of their own that only read the library file, kept for reuse (connection.cpp).
class LibraryReaders;
// A whole-file check that runs beside the start (connection.cpp).
class LibraryFileCheck;

// A cell that is filled once with one connection behind a mutex; afterwards the connection may
// be replaced but the cell is never empty again. The lock breaks for good ("library db
// connection lock poisoned") when anything but a CoreError or a JSON error leaves an operation
// that holds it. The process-wide cell is library_connection(); tests make their own.
class LibraryConnectionCell {
 public:
  LibraryConnectionCell() = default;
  LibraryConnectionCell(const LibraryConnectionCell&) = delete;
  LibraryConnectionCell& operator=(const LibraryConnectionCell&) = delete;

  // Fills the empty cell. Throws CoreError "library db already initialized" when it is
  // filled; `db` is closed then and the stored connection stays. Any thread.
  void init(SqliteDb db);
  // Fills the empty cell, or swaps the connection under the lock, closing the old one.
  // Throws CoreError (Message) "failed initializing library db connection" when another
  // thread filled the cell meanwhile, "library db connection lock poisoned" when poisoned;
  // `db` is closed then. Any thread; takes the lock.
  void install(SqliteDb db);
  bool is_initialized() const noexcept { return filled_.load(std::memory_order_acquire); }

  // Fills the empty cell with the library at `path` as open_library_db_or_start_fresh opens it,
  // except that when the file needs only its whole-file check (the last run did not note a
  // clean end, or another program wrote it since), the check runs on a connection of its own
  // beside the start: the library is read meanwhile, and every write to it, this program's or
  // another's, waits until the check has passed. A file the check finds damaged is then kept
  // aside as the open keeps it, and a fresh library takes the connection's place (the writes
  // that waited fail). Throws as init and open_library_db_or_start_fresh. Any thread.
  void open_checking_beside(const std::filesystem::path& path);
  // Waits until the check open_checking_beside started is over (at once when none runs), and
  // gives whether the file was found sound or needed none. Not with the library lock held.
  bool wait_for_file_check();
  ~LibraryConnectionCell();

  // For the end of the run: folds the write-ahead log into the file and notes beside it that
  // the file was left whole (write_clean_shutdown_note), with what the connection's parts keep
  // for the next run (the menu text of the library as it ends), unless SQLite called the file
  // damaged during the run. A write after this makes the note void. A failure is logged: the
  // next start then checks the file. Any thread; takes the lock; never throws.
  void note_clean_shutdown() noexcept;

  // Runs `fn(SqliteDb&)` alone on the connection and gives its result. Throws CoreError:
  // "init_library not called", "library db connection lock poisoned", or the operation's error
  // (a JSON error becomes a CoreError carrying it). Any thread; holds the lock throughout.
  // Nothing else may be locked while it is held, but for the parts' own locks.
  template <class Fn>
  auto with(Fn&& fn) -> std::invoke_result_t<Fn&, SqliteDb&> {
    return locked([&](Connection& c) -> decltype(auto) { return fn(*c.db); });
  }

  // Runs `fn(SqliteDb&)` on a connection of its own that only reads, in one read transaction,
  // and gives its result: `fn` sees the library as its last commit left it, and waits neither for
  // the library lock nor for a writer's transaction (the file is in WAL mode). A library without
  // a file of its own is read under the lock (as `with`). Throws as `with`. Any thread; nothing
  // else is locked while `fn` runs.
  template <class Fn>
  auto read(Fn&& fn) -> std::invoke_result_t<Fn&, SqliteDb&> {
    using R = std::invoke_result_t<Fn&, SqliteDb&>;
    if constexpr (std::is_void_v<R>) {
      run_read([&](SqliteDb& db) { fn(db); });
    } else {
      std::optional<R> result;
      run_read([&](SqliteDb& db) { result.emplace(fn(db)); });
      return std::move(*result);
    }
  }

  // Marks a long store (a scan's stream of new rows, which holds the library for seconds at a
  // time) for as long as it lives: meanwhile pages, counts, searches and the meta poll read a
  // snapshot (`read`) instead of waiting for the library lock. Any thread.
  class LongStore {
   public:
    explicit LongStore(LibraryConnectionCell& cell) : cell_(cell) {
      cell_.long_stores_.fetch_add(1, std::memory_order_acq_rel);
    }
    LongStore(const LongStore&) = delete;
    LongStore& operator=(const LongStore&) = delete;
    ~LongStore() { cell_.long_stores_.fetch_sub(1, std::memory_order_acq_rel); }

   private:
    LibraryConnectionCell& cell_;
  };
  bool long_store_running() const noexcept {
    return long_stores_.load(std::memory_order_acquire) > 0;
  }
  // How many reads (`read`) have begun so far: a long store that sees the number move on ends its
  // transaction, so that the next read finds what it stored. Any thread.
  std::uint64_t reads_begun() const noexcept {
    return reads_begun_.load(std::memory_order_acquire);
  }

  // Whether another thread waits for the lock; for the holder, inside `with`, which may end a
  // long operation early to let it in. Any thread.
  bool others_waiting() const { return connection_.mutex().others_waiting(); }

  // Whether the import of the legacy song store writes songs beside the scans (legacy_import.hpp):
  // a first store then keeps the path's unique index, which the import's refused rows rely on
  // (defer_indexes). Any thread.
  void note_import(bool running) noexcept { importing_.store(running, std::memory_order_release); }
  bool importing() const noexcept { return importing_.load(std::memory_order_acquire); }

  // `with`, unless a long store runs: then none, without waiting for the library lock. The test
  // is made as the caller takes its place in the lock's line, so that a store marked before it
  // takes the lock never comes before the caller in the line.
  template <class Fn>
  auto with_unless_long_store(Fn&& fn) -> std::optional<std::invoke_result_t<Fn&, SqliteDb&>> {
    return locked_unless_long_store([&](Connection& c) { return fn(*c.db); });
  }

  // Adds a kind of part, made for every connection stored from now on; a kind of a key
  // registered before stays as it is. Before the cell is filled. Any thread.
  void register_part(ConnectionPartKind kind);

  // `with`, with the connection's part of `key` as well (null when no such kind is registered).
  // The part outlives the call for as long as the caller keeps the pointer, also when the
  // connection is replaced meanwhile.
  template <class Fn>
  auto with_part(const void* key, Fn&& fn)
      -> std::invoke_result_t<Fn&, SqliteDb&, const std::shared_ptr<ConnectionPart>&> {
    return locked([&](Connection& c) -> decltype(auto) { return fn(*c.db, part_of(c, key)); });
  }
  // `with_part`, unless a long store runs (as `with_unless_long_store`).
  template <class Fn>
  auto with_part_unless_long_store(const void* key, Fn&& fn) -> std::optional<
      std::invoke_result_t<Fn&, SqliteDb&, const std::shared_ptr<ConnectionPart>&>> {
    return locked_unless_long_store([&](Connection& c) { return fn(*c.db, part_of(c, key)); });
  }
  // A long store's steps, each told to the connection's parts (ConnectionPartKind) under one
  // hold of the lock with `fn`: the beginning after `fn`, a transaction after `fn` (which runs it;
  // nothing is told when it throws), the end before `fn`. Throws as `with`.
  void long_store_began(std::size_t transaction_rows, FunctionRef<void(SqliteDb&)> fn);
  void long_store_step(FunctionRef<void(SqliteDb&)> fn);
  void long_store_ended(FunctionRef<void(SqliteDb&)> fn);
  // The last step of a long store's end, without the lock. Any thread.
  void long_store_left();

  // The connection's part of `key` (null when none), without the library lock. Any thread.
  std::shared_ptr<ConnectionPart> part(const void* key);

  // Folds the write-ahead log into the connection's file on a connection and a thread of their
  // own, and returns without waiting for the disk: for the end of a long store, whose songs are
  // all readable before the fold. A fold still running is waited for first; replacing the
  // connection and noting the clean end wait for the fold too. Never throws. Any thread; takes
  // the lock.
  void fold_log_beside() noexcept;
  // Returns once no fold that fold_log_beside started runs. Any thread.
  void wait_for_log_fold();

 private:
  struct Connection {
    std::optional<SqliteDb> db;
    // One of each registered kind, in the order of `kinds_`.
    std::vector<std::shared_ptr<ConnectionPart>> parts;
    // Tells this connection from those that take its place.
    std::uint64_t number = 0;
  };
  std::shared_ptr<ConnectionPart> part_of(const Connection& c, const void* key);
  void for_each_part(const Connection& c,
                     FunctionRef<void(const ConnectionPartKind&, ConnectionPart&)> fn);

  template <class Fn>
  auto locked(Fn&& fn) -> std::invoke_result_t<Fn&, Connection&> {
    if (!is_initialized()) throw CoreError::message("init_library not called");
    auto result = connection_.with([&](Connection& c) -> decltype(auto) {
      try {
        return fn(c);
      } catch (const json::Error& error) {
        throw CoreError::json(error);
      }
    });
    if (!result) throw CoreError::poisoned("library db connection lock poisoned");
    if constexpr (!std::is_void_v<std::invoke_result_t<Fn&, Connection&>>) {
      return std::move(*result);
    }
  }

  template <class Fn>
  auto locked_unless_long_store(Fn&& fn) -> std::optional<std::invoke_result_t<Fn&, Connection&>> {
    if (!is_initialized()) throw CoreError::message("init_library not called");
    bool stopped = false;
    auto result =
        connection_.with_unless([this] { return long_store_running(); }, stopped,
                                [&](Connection& c) -> std::invoke_result_t<Fn&, Connection&> {
                                  try {
                                    return fn(c);
                                  } catch (const json::Error& error) {
                                    throw CoreError::json(error);
                                  }
                                });
    if (stopped) return std::nullopt;
    if (!result) throw CoreError::poisoned("library db connection lock poisoned");
    return result;
  }

  // A new connection with its new parts, made before any statement runs on it, and its readers;
  // the old connection's readers are closed as their reads end.
  void store(Connection& c, SqliteDb db);
  void run_read(FunctionRef<void(SqliteDb&)> fn);
  // Stores the first connection; the caller holds fill_mutex_.
  void fill(SqliteDb db);

  std::mutex fill_mutex_;  // serialises the one transition from empty to filled
  std::atomic<bool> filled_{false};
  // The library lock. Fair, so that a quick reader (the meta poll) is never passed over by
  // threads that take the lock again and again (a scan's inserts, a build's steps). A CoreError
  // (a statement that failed and rolled back) leaves the connection usable.
  Guarded<Connection, FairMutex, CoreError> connection_;
  // The readers of the connection's file; replaced with the connection. Taken under the library
  // lock when replaced, never the other way round.
  std::mutex readers_mutex_;
  std::shared_ptr<LibraryReaders> readers_;
  // The registered kinds of part, and the connection's parts, also under readers_mutex_.
  std::vector<ConnectionPartKind> kinds_;
  std::vector<std::shared_ptr<ConnectionPart>> parts_;
  std::uint64_t stored_ = 0;  // connections stored so far
  std::atomic<int> long_stores_{0};
  std::atomic<std::uint64_t> reads_begun_{0};
  std::atomic<bool> importing_{false};
  // The check beside the start, and its thread (joined under check_mutex_).
  std::mutex check_mutex_;
  std::shared_ptr<LibraryFileCheck> file_check_;
  std::thread check_thread_;
  // The fold fold_log_beside started; taken under the library lock.
  std::mutex fold_mutex_;
  std::future<void> fold_done_;
};

// The one process-wide library connection.
LibraryConnectionCell& library_connection();

// The process-wide form of with; the library face (library_db/open_library.hpp) fills it.

// library_connection().note_clean_shutdown(), when the connection was opened.
void note_library_clean_shutdown() noexcept;

template <class Fn>
auto with_library_connection(Fn&& fn) -> std::invoke_result_t<Fn&, SqliteDb&> {
  return library_connection().with(std::forward<Fn>(fn));
}

// The scan generation: 0 at start, moved on by every scan. A sync and its inserts work only
// while it still equals their generation. Sequentially consistent; any thread.
std::uint64_t current_scan_generation() noexcept;
// Increments the counter and gives the new value, the generation of the scan that called it.
std::uint64_t next_scan_generation() noexcept;

}  // namespace quill::core
