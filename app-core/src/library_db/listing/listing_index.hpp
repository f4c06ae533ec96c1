#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/function_ref.hpp"
#include "common/writer_first_shared_mutex.hpp"
#include "library_db/listing/filter_plan.hpp"
#include "library_db/listing/listing_counts.hpp"
#include "library_db/store/sqlite.hpp"

namespace quill::core {

namespace listing {
struct IndexCopy;  // listing_data.hpp
}  // namespace listing

// The positions of one playlist's songs: (song id, position), by song id.
using PlaylistPositions = std::vector<std::pair<std::int64_t, std::int64_t>>;

// What a page request selects: the ids of the page's songs in page order and the counts of all
// songs that match.
struct ListingSelection {
  std::vector<std::int64_t> page;
  FilteredCounts counts;
};

// An in-memory copy of what the song listing reads of every song (the plain columns, the
// search-normalised texts) and of the analysis queue, kept in line with one connection.
//
// A listing asks for songs by filters, search terms and sort keys, and SQLite can answer only by
// reading, and for a search normalising, every row of the table. Here a request walks compact
// records whose texts are normalised once, and reads no more than the payloads of its page.
//
// Keeping in line: SQLite reports every changed row of songs and analysis_queue to a hook
// (a DELETE without WHERE is made to delete row by row, so that it is reported too); the hook
// notes the row ids, and the next refresh reads those rows again. A rolled-back change is read
// back as it stands after the rollback. A change made through another connection shows in the
// file's data version and makes the index build itself anew. Many changes at once (more than a
// fraction of the library) are cheaper to read whole: the index is built anew then too.
//
// Locks: the connection's library lock guards the noted changes (hooks run inside statements,
// which run under that lock) and the build's steps; an index lock of its own guards the copy,
// shared by selections, exclusive while changes are applied. Order: library lock, then index
// lock; a selection holds only the index lock, so no reader of the library waits for it. A
// refresh waiting for the index lock holds the library lock: it goes before selections that
// come after it, so that a stream of searches cannot keep it, and the library, waiting.
class ListingIndex {
 public:
  ListingIndex();
  ListingIndex(const ListingIndex&) = delete;
  ListingIndex& operator=(const ListingIndex&) = delete;
  ~ListingIndex();

  // Registers the hooks on `db`, which must be closed before the index goes. Before `db` is used.
  void attach(sqlite3* db);

  // Applies the noted changes. Gives false, changing nothing, when the index must be built
  // first (build). Library lock held by the caller; takes the index lock.
  bool refresh(SqliteDb& db);
  // `refresh`, for a writer that refreshes after each of its transactions of up to `next_rows`
  // changes: while a menu counts from a hold of the copy (which takes it for up to a second at a
  // million songs), the changes stay noted for the next refresh, as long as the next
  // transaction's still fit beside them, rather than waiting for the hold with the library lock
  // held and keeping every selection out meanwhile (the index lock lets a waiting writer go
  // first). The copy then shows an earlier commit; gives true all the same. Library lock held by
  // the caller; takes the index lock.
  bool refresh_unless_held(SqliteDb& db, std::size_t next_rows);

  // Changes a refresh reads row by row, at least, instead of building the index anew: for a
  // writer that refreshes after each of its transactions of up to `rows` changes (0: back to the
  // share of the library that is cheaper to read whole). Library lock held by the caller.
  void expect_changes(std::size_t rows) { expected_changes_ = rows; }

  // Builds the index from the database: one short hold of the library lock (taken through
  // `locked`, which runs its argument under the lock, on the connection the index is attached
  // to, or not at all, giving false, when that connection was replaced) starts a read of the
  // songs on connections of its own, one per core, which go on without the lock; a second hold
  // reads what was stored meanwhile and puts the copy in place. Gives false when it gave up for
  // a replaced connection. Any thread, without the library lock; one build at a time.
  using Locked = FunctionRef<bool(FunctionRef<void(SqliteDb&)>)>;
  bool build(Locked locked);

  // The page and counts of a request, from the copy as it stands. `playlist` holds the
  // positions of the playlist the plan names, when it names one. Any thread, without the
  // library lock; takes the index lock shared.
  ListingSelection select(const FilterPlan& plan, std::uint64_t skip, std::uint64_t take,
                          const PlaylistPositions* playlist) const;

  // The library-wide counts of the copy as it stands; none before the first build. Any thread;
  // index lock, shared.
  std::optional<LibraryTotals> totals() const;

  using Data = listing::IndexCopy;

  // The copy as it stands (null before the first build), with the index lock held shared for
  // as long as the hold lives; it may outlive the hold of the library lock it was taken under.
  // `generation` is the library generation the copy shows, when a refresh outside a transaction
  // could tell it (none while changes are being applied, or after another program's write came
  // between): a menu counted from the copy names that generation exactly.
  // Counts a hold of the copy for as long as it lives.
  class HoldMark {
   public:
    HoldMark() = default;
    explicit HoldMark(std::atomic<int>* holds) : holds_(holds) { holds_->fetch_add(1); }
    HoldMark(HoldMark&& other) noexcept : holds_(std::exchange(other.holds_, nullptr)) {}
    HoldMark& operator=(HoldMark&& other) noexcept {
      std::swap(holds_, other.holds_);
      return *this;
    }
    ~HoldMark() {
      if (holds_ == nullptr) return;
      holds_->fetch_sub(1);
      holds_->notify_all();  // a refresh may wait for the holds to end
    }

   private:
    std::atomic<int>* holds_ = nullptr;
  };
  struct Hold {
    std::shared_lock<WriterFirstSharedMutex> lock;
    const Data* data = nullptr;
    std::optional<std::int64_t> generation;
    HoldMark mark;
  };
  Hold hold() const;

  // How many songs the copy holds. Index lock, shared.
  std::size_t size() const;

 private:
  static void on_update(void* self, int op, const char* database, const char* table,
                        sqlite3_int64 rowid);
  static int on_authorize(void* self, int action, const char* a, const char* b, const char* c,
                          const char* d);

  // Under the library lock.
  enum class State : std::uint8_t { Empty, Building, Built };
  std::int64_t data_version(SqliteDb& db);
  struct Start;
  void start_build(SqliteDb& db, Data& staging, Start& start);
  void read_past_watermark(SqliteDb& db, Data& staging);
  // `before`, read as a refresh began, when the library is still there now and no transaction
  // is open: the generation of the rows read in between; else kNoGeneration.
  static std::int64_t generation_shown(SqliteDb& db, const std::optional<std::int64_t>& before);

  // Guarded by the library lock.
  State state_ = State::Empty;
  std::int64_t watermark_ = 0;  // while building: songs up to this id are read
  bool watermark_set_ = false;
  bool overflow_ = false;  // more changes noted than a refresh reads one by one
  bool dropping_ = false;  // a drop of a listed table asked for, its delete not yet
  std::vector<std::int64_t> pending_songs_;
  std::vector<std::int64_t> pending_queue_;
  std::int64_t data_version_ = -1;
  std::size_t size_hint_ = 0;  // songs in the copy, for the limit of noted changes
  std::size_t expected_changes_ = 0;

  std::mutex build_mutex_;  // one build at a time; taken before the library lock
  mutable WriterFirstSharedMutex mutex_;
  mutable std::atomic<int> holds_{0};  // holds of the copy (`hold`) that live now
  // A refresh waits for the holds to end before it takes the index lock: no new hold begins
  // meanwhile (hold waits for it), so that the selections never wait behind a hold.
  mutable std::atomic<bool> applying_{false};
  std::unique_ptr<Data> data_;  // guarded by mutex_
  // The last selections, which a selection of the same request brings up to date by reading
  // only the songs appended since (listing_index.cpp); a lock of their own.
  struct KeptSelections;
  const std::unique_ptr<KeptSelections> kept_selections_;
  // The generation data_ shows (kNoGeneration: unknown). Set with mutex_ held exclusively
  // whenever data_ changes, else (library lock held) only for data_ as it stands, so that a hold
  // reads it together with the copy it names.
  static constexpr std::int64_t kNoGeneration = INT64_MIN;
  std::atomic<std::int64_t> generation_{kNoGeneration};
};

}  // namespace quill::core
