#include "library_db/listing/listing_index.hpp"

#include <malloc.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "common/parallel_parts.hpp"
#include "core_error/core_error.hpp"
#include "library_db/listing/listing_data.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/song_keys.hpp"

namespace quill::core {

// What each filter and sort key of the listing reads, and how the copy gives the same answer:
//
// - texts compared with "=" (artist, album, transcript source): exact bytes; numbered once per
//   distinct text, so a filter compares numbers. A text no song has selects nothing.
// - the folder, instr(path, folder) = 1: the path begins with the folder's bytes.
// - a search term, LIKE '%term%' ESCAPE '\' on search_normalize of title, artist, album and
//   path: the term occurs in one of them. Both sides are normalised, so they hold no A-Z, and
//   LIKE's folding of ASCII case changes nothing. The normalised path is that of its folder
//   part, kept once per folder, followed by that of its file name (listing_data.cpp); the
//   normalised title and file name lie in one text joined by a line feed, which no term holds
//   (terms are cut at white space), so no match spans the two. A match that spans the folder
//   part and the file name holds the separator that ends the folder part.
// - flags compared with 1 or 0 (is_analyzed, is_video): the stored integer.
// - queue conditions: the status of the queue row whose file_hash equals the song's (file_hash
//   is the queue's primary key, so there is at most one), and its rowid for the queue order.
// - NOCASE orders: nocase_compare; CAST(duration_secs AS INTEGER): SQLite's conversion; an
//   absent subquery value (NULL) sorts first.
// - ties: explicit sorts end with songs.id. The default order ends where its terms do; SQLite
//   then gives equal rows in the order of the rows it reads, which is rowid order for every
//   plan these statements get (a walk of the table, or of an index whose entries end with the
//   rowid). The copy breaks those ties by id as well.

namespace {

using listing::Entry;
using listing::QueueEntry;

// No queue row, as the copy stores a status (QueueStatus values).
constexpr std::uint8_t kNoRow = static_cast<std::uint8_t>(QueueStatus::None);

// None for a text the table's CHECK constraint refuses.
std::uint8_t queue_status(std::string_view text) {
  return static_cast<std::uint8_t>(queue_status_of(text));
}

// Whether `needle`, not empty, occurs in `haystack`. Looks for the needle's rarest byte by a
// rough table of letter frequencies, then compares the whole needle around it: far fewer false
// starts than at a common first letter, and no set-up per text as memmem has.
class Needle {
 public:
  explicit Needle(std::string needle) : text_(std::move(needle)) {
    static constexpr std::string_view kCommon = " etaoinsrhldcumfpgwybvkxjqz";
    std::size_t best = 0;
    std::size_t best_rank = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const std::size_t at = kCommon.find(text_[i]);
      const std::size_t rank = at == std::string_view::npos ? kCommon.size() + 1 : at;
      if (rank > best_rank || i == 0) {
        best = i;
        best_rank = rank;
      }
    }
    pivot_ = best;
  }
  bool in(std::string_view haystack) const {
    const std::size_t size = text_.size();
    if (haystack.size() < size) return false;
    const char* const start = haystack.data() + pivot_;
    const char* const last = haystack.data() + (haystack.size() - size) + pivot_;
    const char byte = text_[pivot_];
    for (const char* at = start; at <= last; ++at) {
      at = static_cast<const char*>(std::memchr(at, byte, static_cast<std::size_t>(last - at) + 1));
      if (at == nullptr) return false;
      if (std::memcmp(at - pivot_, text_.data(), size) == 0) return true;
    }
    return false;
  }
  // Whether the needle, which holds no A-Z, occurs in `text` with its A-Z in lower case.
  bool in_lowered(std::string_view text) const {
    const std::size_t size = text_.size();
    if (text.size() < size) return false;
    const char* const start = text.data() + pivot_;
    const char* const last = text.data() + (text.size() - size) + pivot_;
    const char byte = text_[pivot_];
    const bool letter = byte >= 'a' && byte <= 'z';
    for (const char* at = start; at <= last; ++at) {
      at = letter ? find_either_case(at, last, byte)
                  : static_cast<const char*>(
                        std::memchr(at, byte, static_cast<std::size_t>(last - at) + 1));
      if (at == nullptr) return false;
      if (equals_lowered(at - pivot_)) return true;
    }
    return false;
  }
  const std::string& text() const { return text_; }

 private:
  // The first byte from `at` to `last`, both included, that is the lower-case letter `letter`
  // or its capital.
  static const char* find_either_case(const char* at, const char* last, char letter) {
#if defined(__SSE2__)
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i wanted = _mm_set1_epi8(letter);
    while (last - at >= 15) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, fold), wanted));
      if (found != 0) return at + std::countr_zero(static_cast<unsigned>(found));
      at += 16;
    }
#endif
    for (; at <= last; ++at) {
      if ((*at | 0x20) == letter) return at;
    }
    return nullptr;
  }
  bool equals_lowered(const char* at) const {
    for (const char wanted : text_) {
      char byte = *at++;
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
      if (byte != wanted) return false;
    }
    return true;
  }

  std::string text_;
  std::size_t pivot_ = 0;
};

struct QueueRowRead {
  std::int64_t rowid = 0;
  std::optional<std::pair<std::string, std::uint8_t>> row;  // file hash, status; none: gone
  std::vector<std::int64_t> songs;                          // the ids of the hash's songs
};

// Most changes a refresh reads row by row; past that a build reads the table once.
std::size_t pending_limit(std::size_t songs) {
  return std::max<std::size_t>(4096, songs / 8);
}

void read_songs(SqliteDb& db, std::vector<std::int64_t> ids, std::vector<listing::SongRow>& found,
                std::vector<std::int64_t>& gone) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  found.reserve(found.size() + ids.size());
  CachedStatement one = db.cached(std::string(listing::kSongColumns) + " WHERE (`songs`.`id` = ?)");
  // A run of consecutive ids (the rows a store added) is read in one pass over the table, not
  // looked up id by id.
  CachedStatement run = db.cached(std::string(listing::kSongColumns) +
                                  " WHERE (`songs`.`id` BETWEEN ? AND ?) ORDER BY `songs`.`id`");
  for (std::size_t first = 0; first < ids.size();) {
    std::size_t end = first + 1;
    while (end < ids.size() && ids[end] == ids[end - 1] + 1) ++end;
    if (end - first == 1) {
      one->reset();
      one->bind_int64(1, ids[first]);
      if (one->step()) {
        found.push_back(listing::read_song_row(*one));
      } else {
        gone.push_back(ids[first]);
      }
    } else {
      run->reset();
      run->bind_int64(1, ids[first]);
      run->bind_int64(2, ids[end - 1]);
      std::size_t next = first;  // the next id of the run not met yet
      while (run->step()) {
        listing::SongRow row = listing::read_song_row(*run);
        while (ids[next] < row.id) gone.push_back(ids[next++]);
        ++next;
        found.push_back(std::move(row));
      }
      while (next < end) gone.push_back(ids[next++]);
    }
    first = end;
  }
}

std::vector<QueueRowRead> read_queue_rows(SqliteDb& db, std::vector<std::int64_t> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  std::vector<QueueRowRead> rows;
  CachedStatement statement = db.cached(
      "SELECT `analysis_queue`.`file_hash`, `analysis_queue`.`status` FROM `analysis_queue` "
      "WHERE (`analysis_queue`.`rowid` = ?)");
  CachedStatement songs =
      db.cached("SELECT `songs`.`id` FROM `songs` WHERE (`songs`.`file_hash` = ?)");
  for (const std::int64_t rowid : rowids) {
    statement->reset();
    statement->bind_int64(1, rowid);
    QueueRowRead read{rowid, std::nullopt, {}};
    if (statement->step()) {
      read.row.emplace(statement->column_text(0), queue_status(statement->column_view(1)));
      songs->reset();
      songs->bind_text(1, read.row->first);
      while (songs->step()) read.songs.push_back(songs->column_int64(0));
    }
    rows.push_back(std::move(read));
  }
  return rows;
}

// Songs per part of a build, at least: fewer are read by one connection.
constexpr std::int64_t kSongsPerPart = 256;

// Parts a build reads at once, at most. Each part numbers the artist, album and folder texts of
// its songs on its own until number_texts joins them, so a text found in several parts is held
// once per part: where every part meets most of the library's artists (songs stored round and
// round them), a million songs' build peaked at 401 MB with 8 parts, 353 MB with 3 and 333 MB
// with 2, ready after 1.2-1.3 s, 1.1-1.5 s and 1.4-1.6 s (alternately, load 19). The build runs
// once the window is shown, at a lower priority: a few hundred milliseconds matter less there
// than the start's peak.
constexpr std::int64_t kMostBuildParts = 2;

// The artist and album texts (names), or the folder texts, of one part of a build, numbered in
// the order of their first appearance, with the hash of each and, once number_texts has run, the
// number each has in the copy.
struct PartTexts {
  listing::TextNumbers numbers;
  std::vector<std::uint64_t> hashes;  // by number
  std::vector<std::uint32_t> copy;    // by number

  std::uint32_t add(std::string_view text) {
    const auto [number, added] = numbers.add(text);
    if (added) hashes.push_back(TextHasher().add(text).value());
    return number;
  }
};

// One part of a build: the songs of a range of ids, whose entries hold the numbers of their
// artist, album and folder texts among the part's own, until number_texts numbers the texts of
// all parts at once. Each distinct text is kept once per part, not once per song.
struct PartRead {
  ListingIndex::Data data;
  PartTexts names, folders;
};

// The songs with ids from `low` to `high` into `part`, normalised, their file hashes looked up
// in `queue` (the queue of the copy being built).
void read_part(SqliteDb& db, std::int64_t low, std::int64_t high, const ListingIndex::Data& queue,
               PartRead& part) {
  Statement rows = db.prepare(std::string(listing::kSongColumns) +
                              " WHERE (`songs`.`id` BETWEEN ? AND ?) ORDER BY `songs`.`id`");
  rows.bind_int64(1, low);
  rows.bind_int64(2, high);
  // Room for every id of the range at once (ids are mostly dense), so that the list is not grown
  // by copying, which would leave the memory of each smaller copy behind.
  part.data.entries.reserve(
      static_cast<std::size_t>(std::min<std::int64_t>(high - low + 1, 1 << 22)));
  // Songs of one folder or album often come one after the other: their texts are looked up once.
  const auto number = [](PartTexts& texts, std::string_view text, std::uint32_t& last) {
    if (last == listing::kNone || texts.numbers[last] != text) last = texts.add(text);
    return last;
  };
  std::uint32_t folder = listing::kNone, artist = listing::kNone, album = listing::kNone;
  listing::SongRow row;
  while (rows.step()) {
    listing::read_song_row(rows, row);
    row.normalise();
    Entry& entry = part.data.entries.emplace_back(
        part.data.make_bare_entry(row, queue.queue_slot(row.file_hash)));
    entry.folder = number(part.folders, row.folder(), folder);
    entry.artist = number(part.names, row.artist, artist);
    entry.album = number(part.names, row.album, album);
  }
}

// Numbers the artist, album and folder texts of every part into `staging`, which takes them,
// and gives the parts' entries their numbers. Each thread numbers the texts of its shards.
void number_texts(std::vector<PartRead>& parts, ListingIndex::Data& staging) {
  listing::Numbering names, folders;
  constexpr std::size_t kShards = listing::Numbering::kShards;
  const std::size_t threads = std::min<std::size_t>(kShards, usable_cores());
  for (PartRead& part : parts) {
    part.names.copy.resize(part.names.hashes.size());
    part.folders.copy.resize(part.folders.hashes.size());
  }
  run_parts(threads, [&](std::size_t thread) {
    const auto add = [&](PartTexts& texts, listing::Numbering& numbering, bool with_prefix) {
      for (std::uint32_t n = 0; n < texts.hashes.size(); ++n) {
        const std::uint64_t hash = texts.hashes[n];
        if (listing::Numbering::shard_of(hash) % threads != thread) continue;
        texts.copy[n] = numbering.add(texts.numbers[n], hash, with_prefix);
      }
    };
    for (PartRead& part : parts) {
      add(part.folders, folders, false);
      add(part.names, names, true);
    }
  });
  // Every text is numbered: the lookups, the parts' hashes and then their codes go before the
  // copy takes the texts (adopt), the build's peak: a million songs' build peaked at 319 MB
  // instead of 333 MB.
  names.drop_lookups();
  folders.drop_lookups();
  for (PartRead& part : parts) {
    for (PartTexts* texts : {&part.names, &part.folders}) {
      texts->numbers.drop_lookup();
      texts->hashes = {};
    }
  }
  const std::vector<std::uint32_t> name_offsets = names.offsets();
  const std::vector<std::uint32_t> folder_offsets = folders.offsets();
  run_parts(parts.size(), [&](std::size_t p) {
    PartRead& part = parts[p];
    for (std::uint32_t& code : part.names.copy) {
      code = listing::Numbering::number(code, name_offsets);
    }
    for (std::uint32_t& code : part.folders.copy) {
      code = listing::Numbering::number(code, folder_offsets);
    }
    for (Entry& entry : part.data.entries) {
      entry.folder = part.folders.copy[entry.folder];
      entry.artist = part.names.copy[entry.artist];
      entry.album = part.names.copy[entry.album];
    }
  });
  for (PartRead& part : parts) {
    part.names.copy = {};
    part.folders.copy = {};
  }
  staging.adopt(names, folders);
  // The copy holds the texts now: the parts' own go before the entries are put together.
  for (PartRead& part : parts) {
    part.names = PartTexts{};
    part.folders = PartTexts{};
  }
}

// A connection of its own for one part of a build, reading in a transaction of its own.
SqliteDb open_reader(const std::string& file) {
  SqliteDb reader = SqliteDb::open(file, /*create=*/false);
  sqlite3_busy_timeout(reader.handle(), 5000);
  return reader;
}

}  // namespace

ListingIndex::ListingIndex() : kept_selections_(std::make_unique<KeptSelections>()) {}
ListingIndex::~ListingIndex() = default;

void ListingIndex::attach(sqlite3* db) {
  sqlite3_update_hook(db, &ListingIndex::on_update, this);
  sqlite3_set_authorizer(db, &ListingIndex::on_authorize, this);
}

void ListingIndex::on_update(void* self, int, const char* database, const char* table,
                             sqlite3_int64 rowid) {
  auto& index = *static_cast<ListingIndex*>(self);
  if (std::strcmp(database, "main") != 0 || index.overflow_) return;
  std::vector<std::int64_t>* pending = nullptr;
  if (std::strcmp(table, "songs") == 0) {
    // While building, rows past the watermark are still to be read as they will stand.
    const bool noted =
        index.state_ == State::Built ||
        (index.state_ == State::Building && index.watermark_set_ && rowid <= index.watermark_);
    if (noted) pending = &index.pending_songs_;
  } else if (std::strcmp(table, "analysis_queue") == 0) {
    if (index.state_ != State::Empty) pending = &index.pending_queue_;
  }
  if (pending == nullptr) return;
  pending->push_back(rowid);
  if (pending->size() > std::max(pending_limit(index.size_hint_), index.expected_changes_)) {
    index.overflow_ = true;
    index.pending_songs_.clear();
    index.pending_queue_.clear();
  }
}

int ListingIndex::on_authorize(void* self, int action, const char* table, const char*, const char*,
                               const char*) {
  auto& index = *static_cast<ListingIndex*>(self);
  const bool listed = table != nullptr && (std::strcmp(table, "songs") == 0 ||
                                           std::strcmp(table, "analysis_queue") == 0);
  // A table dropped whole is asked for as a drop, then as a delete of its rows, which must pass
  // for the drop to happen. Its rows leave unreported: a copy that holds any is read anew.
  if (action == SQLITE_DROP_TABLE && listed) {
    index.dropping_ = true;
    if (index.size_hint_ > 0) index.overflow_ = true;
    return SQLITE_OK;
  }
  // SQLITE_IGNORE on a DELETE keeps the statement and only turns off the truncate
  // optimisation, which would empty the table without reporting its rows to the hook.
  if (action == SQLITE_DELETE && listed) {
    return std::exchange(index.dropping_, false) ? SQLITE_OK : SQLITE_IGNORE;
  }
  return SQLITE_OK;
}

std::int64_t ListingIndex::data_version(SqliteDb& db) {
  CachedStatement statement = db.cached("PRAGMA data_version");
  return statement->step() ? statement->column_int64(0) : -1;
}

bool ListingIndex::refresh_unless_held(SqliteDb& db, std::size_t next_rows) {
  const bool room = pending_songs_.size() + pending_queue_.size() + next_rows <=
                    std::max(pending_limit(size_hint_), expected_changes_);
  if (state_ == State::Built && !overflow_ && room && holds_.load() > 0 &&
      data_version(db) == data_version_) {
    return true;
  }
  if (state_ != State::Built) return refresh(db);
  // The changes must go in now, and a hold takes the copy for up to a second: waited for here,
  // not as a writer at the index lock, which would keep every selection out meanwhile. No hold
  // begins until the changes are in.
  applying_.store(true);
  const struct Applied {
    const ListingIndex& index;
    ~Applied() {
      index.applying_.store(false);
      index.applying_.notify_all();
    }
  } applied{*this};
  for (int held = holds_.load(); held > 0; held = holds_.load()) holds_.wait(held);
  return refresh(db);
}

bool ListingIndex::refresh(SqliteDb& db) {
  if (state_ != State::Built) return false;
  // Read before the changes: another program's write after it moves the generation on, and
  // the copy is then left without one.
  const std::optional<std::int64_t> before = library_generation(db);
  if (overflow_ || data_version(db) != data_version_) {
    state_ = State::Empty;
    overflow_ = false;
    pending_songs_.clear();
    pending_queue_.clear();
    return false;
  }
  if (pending_songs_.empty() && pending_queue_.empty()) {
    generation_.store(generation_shown(db, before), std::memory_order_release);
    return true;
  }

  std::vector<listing::SongRow> found;
  std::vector<std::int64_t> gone;
  std::vector<QueueRowRead> queue;
  try {
    read_songs(db, std::move(pending_songs_), found, gone);
    queue = read_queue_rows(db, std::move(pending_queue_));
  } catch (...) {
    // The noted changes are lost with the failed read: only a build can catch up.
    state_ = State::Empty;
    pending_songs_.clear();
    pending_queue_.clear();
    throw;
  }
  pending_songs_.clear();
  pending_queue_.clear();
  // Normalising is most of the work: a long list on every core.
  run_in_runs(found.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) found[n].normalise();
  });

  // The rows are read: a later write is not in them.
  const std::int64_t shown = generation_shown(db, before);
  // Only this thread, under the library lock, changes the copy: the entries are made before the
  // index lock is taken, reading the copy beside the selections, so that they wait only for the
  // entries to be put in.
  Data::Prepared prepared = data_->prepare_entries(found);

  const std::unique_lock lock(mutex_);
  // A long store's commit of many new songs appends them a part at a time, letting waiting
  // selections in between: they then see the songs up to some id, each with its counts. No hold
  // (menu counting) begins meanwhile (applying_), so the generation is not read before the end.
  const bool may_yield = applying_.load() && queue.empty() && gone.empty();
  constexpr std::size_t kAppendsBetweenYields = 8192;  // some milliseconds' work
  generation_.store(shown, std::memory_order_relaxed);
  Data& data = *data_;
  ++data.version;
  if (!queue.empty()) ++data.reshaped;
  for (const QueueRowRead& read : queue) {
    if (read.row) {
      data.set_queue_row(read.rowid, read.row->first, read.row->second, read.songs);
    } else {
      data.remove_queue_row(read.rowid);
    }
  }
  // Rows already in the copy change in place and new rows past the last id are appended; any
  // other insert, and every removal, rebuilds the list in one merge.
  std::vector<Entry> inserted;
  for (std::size_t n = 0; n < found.size(); ++n) {  // by id
    const listing::SongRow& row = found[n];
    Entry& entry = prepared.entries[n];
    // The queue rows just applied may have given the hash a slot.
    if (!queue.empty()) entry.queue = data.queue_slot(row.file_hash);
    data.settle(entry, row, prepared.names);
    // A row past the last id is new: no search for it (a store appends most of its rows).
    const bool past_last = data.entries.empty() || row.id > data.entries.back().id;
    const std::optional<std::uint32_t> slot = past_last ? std::nullopt : data.slot_of(row.id);
    if (slot) {
      ++data.reshaped;
      data.forget(data.entries[*slot]);
      data.entries[*slot] = entry;
    } else if (inserted.empty() && past_last) {
      data.entries.push_back(entry);
      if (may_yield && (n + 1) % kAppendsBetweenYields == 0) mutex_.yield_to_readers();
    } else {
      inserted.push_back(entry);
    }
  }
  std::vector<std::int64_t> removed;  // by id
  for (const std::int64_t id : gone) {
    const std::optional<std::uint32_t> slot = data.slot_of(id);
    if (!slot) continue;
    data.forget(data.entries[*slot]);
    removed.push_back(id);
  }
  if (!removed.empty() || !inserted.empty()) {
    ++data.reshaped;
    listing::EntryList merged;
    merged.reserve(data.entries.size() + inserted.size() - removed.size());
    auto next = inserted.begin();
    auto dropped = removed.begin();
    for (const Entry& entry : data.entries) {
      if (dropped != removed.end() && *dropped == entry.id) {
        ++dropped;
        continue;
      }
      while (next != inserted.end() && next->id < entry.id) merged.push_back(*next++);
      merged.push_back(entry);
    }
    merged.append(inserted.data() + (next - inserted.begin()), inserted.data() + inserted.size());
    data.entries = std::move(merged);
  }
  data.compact();
  size_hint_ = data.entries.size();
  return true;
}

std::int64_t ListingIndex::generation_shown(SqliteDb& db,
                                            const std::optional<std::int64_t>& before) {
  // Inside a transaction the copy may show rows that a rollback takes back, with them the
  // generation they moved on to.
  const bool same =
      before && sqlite3_get_autocommit(db.handle()) != 0 && library_generation(db) == before;
  return same ? *before : kNoGeneration;
}

// What the first step of a build leaves for the parallel read.
struct ListingIndex::Start {
  bool fresh = false;  // the copy is in line already: nothing to build
  std::string file;    // the library file, for the readers' connections
  std::int64_t low = 0, high = -1;
  std::vector<SqliteDb> readers;  // each in a read transaction, opened under the lock
};

void ListingIndex::start_build(SqliteDb& db, Data& staging, Start& start) {
  // A build that ran while this one waited may have left nothing to do.
  if (refresh(db)) {
    start.fresh = true;
    return;
  }
  state_ = State::Building;
  overflow_ = false;
  pending_songs_.clear();
  pending_queue_.clear();
  data_version_ = data_version(db);
  CachedStatement queue = db.cached(
      "SELECT `analysis_queue`.`rowid`, `analysis_queue`.`file_hash`, "
      "`analysis_queue`.`status` FROM `analysis_queue`");
  while (queue->step()) {
    staging.set_queue_row(queue->column_int64(0), queue->column_text(1),
                          queue_status(queue->column_view(2)), {});
  }
  // Apart, so that each reads one end of the table; together they would read all of it.
  CachedStatement range = db.cached(
      "SELECT (SELECT min(`songs`.`id`) FROM `songs`), (SELECT max(`songs`.`id`) FROM `songs`)");
  if (range->step() && !range->column_is_null(0)) {
    start.low = range->column_int64(0);
    start.high = range->column_int64(1);
  }
  // Every change from here on to a song the readers see is noted; songs stored past the
  // watermark are read by the last step.
  watermark_ = start.high >= start.low ? start.high : std::numeric_limits<std::int64_t>::min();
  watermark_set_ = true;
  const char* file = sqlite3_db_filename(db.handle(), "main");
  start.file = file != nullptr ? file : "";
  if (start.high < start.low || start.file.empty()) return;
  // The readers' snapshots are taken here, under the lock: this connection writes nothing
  // between them, and another connection's write shows in the data version at the end.
  const std::int64_t songs = start.high - start.low + 1;
  const std::size_t parts = static_cast<std::size_t>(std::clamp<std::int64_t>(
      songs / kSongsPerPart, 1, std::min<std::int64_t>(kMostBuildParts, usable_cores())));
  try {
    for (std::size_t part = 0; part < parts; ++part) {
      SqliteDb reader = open_reader(start.file);
      reader.exec("BEGIN; SELECT 1 FROM `songs` LIMIT 1;");
      start.readers.push_back(std::move(reader));
    }
  } catch (const CoreError&) {
    start.readers.clear();  // read through this connection instead
  }
}

void ListingIndex::read_past_watermark(SqliteDb& db, Data& staging) {
  CachedStatement rows = db.cached(std::string(listing::kSongColumns) +
                                   " WHERE (`songs`.`id` > ?) ORDER BY `songs`.`id`");
  rows->bind_int64(1, watermark_);
  while (rows->step()) {
    listing::SongRow row = listing::read_song_row(*rows);
    row.normalise();
    staging.entries.push_back(staging.make_entry(row, staging.queue_slot(row.file_hash)));
  }
}

bool ListingIndex::build(Locked locked) {
  const std::lock_guard build(build_mutex_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto staging = std::make_unique<Data>();
    Start start;
    if (!locked([&](SqliteDb& db) { start_build(db, *staging, start); })) return false;
    if (start.fresh) return true;

    if (start.high >= start.low) {
      std::vector<PartRead> parts(std::max<std::size_t>(1, start.readers.size()));
      if (start.readers.empty()) {
        // No connection of its own: one hold of the lock reads every song.
        const bool read =
            locked([&](SqliteDb& db) { read_part(db, start.low, start.high, *staging, parts[0]); });
        if (!read) return false;
      } else {
        // Each part reads a range of ids; normalising is most of the work.
        const std::int64_t count = static_cast<std::int64_t>(parts.size());
        const std::int64_t span = (start.high - start.low) / count + 1;
        run_parts(parts.size(), [&](std::size_t part) {
          const std::int64_t low = start.low + span * static_cast<std::int64_t>(part);
          const std::int64_t high = part + 1 == parts.size() ? start.high : low + span - 1;
          read_part(start.readers[part], low, high, *staging, parts[part]);
          start.readers[part].exec("COMMIT");
        });
        start.readers.clear();
      }
      number_texts(parts, *staging);
      std::size_t songs = 0;
      for (const PartRead& part : parts) songs += part.data.entries.size();
      staging->entries.reserve(songs);
      // Each part goes as soon as it is taken in, so that the copy is never held twice.
      for (PartRead& part : parts) {
        staging->absorb(std::move(part.data));
        part = PartRead{};
      }
    }

    bool done = false;
    const bool finished = locked([&](SqliteDb& db) {
      if (state_ != State::Building || overflow_ || data_version(db) != data_version_) {
        state_ = State::Empty;
        overflow_ = false;
        return;
      }
      read_past_watermark(db, *staging);
      staging->entries.shrink_to_fit();
      {
        const std::unique_lock lock(mutex_);
        if (data_) {
          staging->version = data_->version + 1;
          staging->reshaped = data_->reshaped + 1;
        }
        data_ = std::move(staging);
        generation_.store(kNoGeneration, std::memory_order_relaxed);
      }
      state_ = State::Built;
      size_hint_ = data_->entries.size();
      // The changes noted during the build are the refresh's to read.
      done = refresh(db);
    });
    if (!finished) return false;
    // The reads' working memory is free now: give it back rather than keep it for the process.
    malloc_trim(0);
    if (done) return true;
  }
  throw CoreError::message("the library changed during every attempt to read it; try again");
}

std::optional<LibraryTotals> ListingIndex::totals() const {
  const std::shared_lock lock(mutex_);
  if (!data_) return std::nullopt;
  return data_->totals;
}

ListingIndex::Hold ListingIndex::hold() const {
  // Counted before it looks at applying_, which a refresh sets before it looks at the count: one
  // of the two sees the other (both sequentially consistent).
  HoldMark mark(&holds_);
  while (applying_.load()) {
    mark = HoldMark();
    applying_.wait(true);
    mark = HoldMark(&holds_);
  }
  Hold hold{std::shared_lock(mutex_), nullptr, std::nullopt, std::move(mark)};
  hold.data = data_.get();
  if (const std::int64_t generation = generation_.load(std::memory_order_acquire);
      hold.data != nullptr && generation != kNoGeneration) {
    hold.generation = generation;
  }
  return hold;
}

std::size_t ListingIndex::size() const {
  const std::shared_lock lock(mutex_);
  return data_ ? data_->entries.size() : 0;
}

// --- selection ---

namespace {

int compare_numbers(std::int64_t a, std::int64_t b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// An optional value: NULL sorts before every value.
int compare_optional(bool has_a, std::int64_t a, bool has_b, std::int64_t b) {
  if (has_a != has_b) return has_a ? 1 : -1;
  return has_a ? compare_numbers(a, b) : 0;
}

}  // namespace

// A song a selection may show: named outside this file's own namespace, as kept selections
// (ListingIndex::KeptSelections) hold them.
namespace listing {
struct Candidate {
  std::uint32_t slot;
  std::int64_t position;  // playlist position
};
}  // namespace listing

namespace {

using listing::Candidate;

using Data = ListingIndex::Data;

// One search term as the copy matches it, with the artist, album and folder texts that hold it
// (far fewer than songs).
struct Term {
  Needle needle;
  std::vector<std::uint8_t> name_holds;    // by name number
  std::vector<std::uint8_t> folder_holds;  // by folder number
  bool may_span = false;  // holds a separator, so may span the folder part and the file name
};

// The copy looks for a search word in the title and file name (the haystack), the artist and
// album (names) and the folder part of the path: the texts the statements search.
static_assert(song_keys::is_searched(song_keys::SearchedText::Title) &&
              song_keys::is_searched(song_keys::SearchedText::Artist) &&
              song_keys::is_searched(song_keys::SearchedText::Album) &&
              song_keys::is_searched(song_keys::SearchedText::Path) &&
              std::size(song_keys::kSearchedColumns) == 4);

// A plan's conditions as tests on the copy's numbers.
class Matcher {
 public:
  Matcher(const Data& data, const FilterPlan& plan) : data_(data), plan_(plan) {
    impossible_ = plan.selects_nothing;
    artist_ = number(data.names, plan.artist);
    album_ = number(data.names, plan.album);
    transcript_ = number(data.transcripts, plan.transcript_source);
    if (impossible_) return;
    for (const std::string& text : plan.terms) {
      Term& term = terms_.emplace_back(Term{Needle(text), {}, {}, false});
      term.may_span = text.find_first_of("/\\") != std::string::npos;
      find_in_each(term.needle, data.normalised_names, term.name_holds);
      find_in_each(term.needle, data.normalised_folders, term.folder_holds);
    }
    if (plan.folder) match_folders(*plan.folder);
  }

  // Whether no song can match: a text that must be equal is one no song has, or two
  // conditions contradict each other.
  bool impossible() const { return impossible_; }

  bool matches(const Entry& e) const {
    if (artist_ && e.artist != *artist_) return false;
    if (album_ && e.album != *album_) return false;
    if (transcript_ && e.transcript != *transcript_) return false;
    if (plan_.analysed && e.analyzed != (*plan_.analysed ? 1 : 0)) return false;
    if (plan_.video && e.video != 1) return false;
    if (plan_.queue != kAnyQueueStatus && (plan_.queue & (1u << data_.status_of(e))) == 0) {
      return false;
    }
    if (plan_.folder) {
      const std::int8_t match = folder_match_[e.folder];
      if (match == 0) return false;
      if (match < 0) {
        const std::string_view rest =
            std::string_view(*plan_.folder).substr(data_.folders[e.folder].size());
        if (!e.file_name().starts_with(rest)) return false;
      }
    }
    for (const Term& term : terms_) {
      if (!term.name_holds[e.artist] && !term.name_holds[e.album] && !term.folder_holds[e.folder] &&
          !(e.haystack_lowered() ? term.needle.in_lowered(e.haystack())
                                 : term.needle.in(e.haystack())) &&
          !(term.may_span && spans(term, e))) {
        return false;
      }
    }
    return true;
  }

 private:
  std::optional<std::uint32_t> number(const listing::TextNumbers& numbers,
                                      const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<std::uint32_t> found = numbers.find(*text);
    if (!found) impossible_ = true;
    return found;
  }

  // holds[n]: whether `texts[n]` holds the needle; long lists on every core.
  static void find_in_each(const Needle& needle, const listing::TextList& texts,
                           std::vector<std::uint8_t>& holds) {
    holds.resize(texts.size());
    run_in_runs(texts.size(), 16384, [&](std::size_t begin, std::size_t end) {
      for (std::size_t n = begin; n < end; ++n) {
        holds[n] = needle.in(texts[static_cast<std::uint32_t>(n)]);
      }
    });
  }

  // Whether the term occurs in the normalised path across the end of its folder part.
  bool spans(const Term& term, const Entry& e) const {
    const std::size_t reach = term.needle.text().size() - 1;
    const std::string_view folder = data_.normalised_folders[e.folder];
    std::string joint(folder.substr(folder.size() - std::min(reach, folder.size())));
    if (e.haystack_lowered()) {
      for (char byte : e.file_name().substr(0, reach)) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
        joint += byte;
      }
    } else {
      const std::string_view haystack = e.haystack();
      joint += haystack.substr(haystack.find('\n') + 1, reach);
    }
    return term.needle.in(joint);
  }

  // Whether a path begins with the folder, decided once per distinct folder part D of the
  // paths: a folder no longer than D is a question about D alone (1 or 0); a longer one can
  // only match paths whose D begins it, and those are compared on the file name (-1).
  void match_folders(std::string_view folder) {
    folder_match_.resize(data_.folders.size());
    for (std::uint32_t n = 0; n < data_.folders.size(); ++n) {
      const std::string_view part = data_.folders[n];
      if (folder.size() <= part.size()) {
        folder_match_[n] = part.starts_with(folder) ? 1 : 0;
      } else {
        folder_match_[n] = folder.starts_with(part) ? -1 : 0;
      }
    }
  }

  const Data& data_;
  const FilterPlan& plan_;
  bool impossible_ = false;
  std::optional<std::uint32_t> artist_, album_, transcript_;
  std::vector<Term> terms_;
  std::vector<std::int8_t> folder_match_;
};

// A plan's order over candidates of the copy.
class Order {
 public:
  Order(const Data& data, const FilterPlan& plan) : data_(data), keys_(plan.order) {
    if (keys_.empty() || keys_.back().kind != SortKeyKind::Id) keys_.push_back({SortKeyKind::Id});
  }

  bool operator()(const Candidate& a, const Candidate& b) const {
    for (const SortKey& key : keys_) {
      const int order = compare(key.kind, a, b);
      if (order != 0) return key.descending ? order > 0 : order < 0;
    }
    return false;
  }

 private:
  std::int64_t status_rank(const Entry& e) const {
    const auto status = static_cast<QueueStatus>(data_.status_of(e));
    if (const std::optional<song_keys::Rank> rank = song_keys::queue_rank(status)) return *rank;
    if (e.analyzed == 0) return song_keys::kNotAnalysedRank;
    if (e.transcript == listing::kNone) return song_keys::kNoSourceRank;
    return data_.transcript_ranks[e.transcript];
  }

  int compare_names(std::uint32_t a, std::uint32_t b) const {
    if (a == b) return 0;
    return nocase_with_prefix(data_.names[a], data_.name_prefixes[a], data_.names[b],
                              data_.name_prefixes[b]);
  }

  int compare(SortKeyKind kind, const Candidate& ca, const Candidate& cb) const {
    const Entry& a = data_.entries[ca.slot];
    const Entry& b = data_.entries[cb.slot];
    static constexpr QueueEntry kNoQueueRow{};
    const QueueEntry& qa = data_.queue_of(a) != nullptr ? *data_.queue_of(a) : kNoQueueRow;
    const QueueEntry& qb = data_.queue_of(b) != nullptr ? *data_.queue_of(b) : kNoQueueRow;
    const bool queued_a = qa.status != kNoRow;
    const bool queued_b = qb.status != kNoRow;
    switch (kind) {
      case SortKeyKind::Title:
        return nocase_with_prefix(a.title(), a.title_prefix(), b.title(), b.title_prefix());
      case SortKeyKind::Artist:
        return compare_names(a.artist, b.artist);
      case SortKeyKind::Album:
        return compare_names(a.album, b.album);
      case SortKeyKind::Duration:
        return compare_numbers(data_.duration_of(a), data_.duration_of(b));
      case SortKeyKind::Status:
        return compare_numbers(status_rank(a), status_rank(b));
      case SortKeyKind::BusyFirst:
        return compare_optional(queued_a, song_keys::busy_rank(QueueStatus(qa.status)), queued_b,
                                song_keys::busy_rank(QueueStatus(qb.status)));
      case SortKeyKind::QueuePosition:
        return compare_optional(queued_a, qa.rowid, queued_b, qb.rowid);
      case SortKeyKind::PlaylistPosition:
        return compare_numbers(ca.position, cb.position);
      case SortKeyKind::Id:
        return compare_numbers(a.id, b.id);
    }
    return 0;
  }

  const Data& data_;
  std::vector<SortKey> keys_;
};

}  // namespace

namespace {

// Songs per part of a selection, at least: a part runs on a thread of its own.
constexpr std::size_t kSongsPerSelectionPart = 4096;

// What one part of a selection found: the counts of its matching songs and, when a page is
// asked for, the candidates for it.
struct PartSelection {
  FilteredCounts counts;
  std::vector<Candidate> candidates;
};

// Candidates a part keeps in a heap, at most; a page further down takes every match and cuts
// once at the end, which costs less than a deep heap.
constexpr std::uint64_t kHeapCandidates = 4096;

// Keeps the first `keep` candidates offered, in `before` order (unordered among themselves).
// Up to kHeapCandidates, once `keep` are held they form a heap whose top is the last of them, so
// a song that comes after it, which is almost every song of a large library, costs one
// comparison and no copy.
void offer(std::vector<Candidate>& kept, std::uint64_t keep, const Candidate& offered,
           const Order& before) {
  if (kept.size() < keep) {
    kept.push_back(offered);
    if (kept.size() == keep && keep <= kHeapCandidates) {
      std::make_heap(kept.begin(), kept.end(), before);
    }
  } else if (keep > kHeapCandidates) {
    kept.push_back(offered);
  } else if (before(offered, kept.front())) {
    std::pop_heap(kept.begin(), kept.end(), before);
    kept.back() = offered;
    std::push_heap(kept.begin(), kept.end(), before);
  }
}

// Cuts what `offer` kept to the first `keep`.
void keep_first(std::vector<Candidate>& candidates, std::uint64_t keep, const Order& before) {
  if (candidates.size() <= keep) return;
  const auto cut = candidates.begin() + static_cast<std::ptrdiff_t>(keep);
  std::nth_element(candidates.begin(), cut, candidates.end(), before);
  candidates.erase(cut, candidates.end());
}

}  // namespace

// A selection as it stood after the entries up to `slots`: the first `keep` candidates
// (unordered) and the counts. While nothing but appends changed the copy (`reshaped`), the same
// request reads only the entries appended since and merges them in.
struct ListingIndex::KeptSelections {
  struct Kept {
    FilterPlan plan;
    std::uint64_t keep = 0;
    std::uint64_t reshaped = 0;
    std::size_t slots = 0;
    FilteredCounts counts;
    std::vector<Candidate> candidates;
  };
  // The requests a view makes at once (its page, its counts, a search) and some more.
  static constexpr std::size_t kKept = 8;

  std::optional<Kept> find(const FilterPlan& plan, std::uint64_t keep, std::uint64_t reshaped,
                           std::size_t slots) {
    const std::lock_guard lock(mutex);
    for (const Kept& k : kept) {
      if (k.keep == keep && k.reshaped == reshaped && k.slots <= slots && k.plan == plan) return k;
    }
    return std::nullopt;
  }
  void keep(Kept selection) {
    const std::lock_guard lock(mutex);
    std::erase_if(kept, [&](const Kept& k) {
      return k.reshaped != selection.reshaped ||
             (k.keep == selection.keep && k.plan == selection.plan);
    });
    if (kept.size() == kKept) kept.erase(kept.begin());
    kept.push_back(std::move(selection));
  }

  std::mutex mutex;
  std::vector<Kept> kept;  // oldest first
};

ListingSelection ListingIndex::select(const FilterPlan& plan, std::uint64_t skip,
                                      std::uint64_t take, const PlaylistPositions* playlist) const {
  const std::shared_lock lock(mutex_);
  ListingSelection out;
  if (!data_) return out;
  const Data& data = *data_;
  const Matcher matcher(data, plan);
  if (matcher.impossible()) return out;
  const Order before(data, plan);
  // The page can only come from the first skip + take candidates of each part.
  const std::uint64_t keep = take == 0 ? 0 : skip + std::min(take, ~std::uint64_t{0} - skip);

  const auto take_in = [&](PartSelection& part, std::uint32_t slot, std::int64_t position) {
    const Entry& e = data.entries[slot];
    if (!matcher.matches(e)) return;
    ++part.counts.total;
    if (e.analyzed == 1) ++part.counts.analyzed;
    if ((kBusy & (1u << data.status_of(e))) != 0) ++part.counts.busy;
    if (keep > 0) offer(part.candidates, keep, {slot, position}, before);
  };
  std::vector<PartSelection> parts(1);
  // A playlist's positions come from outside the copy; a deep page is not kept.
  const bool keepable = !plan.playlist && keep <= kHeapCandidates;
  std::optional<KeptSelections::Kept> kept;
  if (!plan.playlist) {
    const std::size_t songs = data.entries.size();
    if (keepable) kept = kept_selections_->find(plan, keep, data.reshaped, songs);
    const std::size_t from = kept ? kept->slots : 0;
    parts.resize(
        std::clamp<std::size_t>((songs - from) / kSongsPerSelectionPart, 1, usable_cores()));
    run_parts(parts.size(), [&](std::size_t p) {
      const std::size_t begin = from + (songs - from) * p / parts.size();
      const std::size_t end = from + (songs - from) * (p + 1) / parts.size();
      for (std::size_t slot = begin; slot < end; ++slot) {
        take_in(parts[p], static_cast<std::uint32_t>(slot), 0);
      }
      keep_first(parts[p].candidates, keep, before);
    });
  } else if (playlist != nullptr) {
    for (const auto& [id, position] : *playlist) {
      if (const std::optional<std::uint32_t> slot = data.slot_of(id)) {
        take_in(parts[0], *slot, position);
      }
    }
  }
  std::vector<Candidate> candidates = std::move(parts[0].candidates);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    out.counts.total += parts[p].counts.total;
    out.counts.analyzed += parts[p].counts.analyzed;
    out.counts.busy += parts[p].counts.busy;
    if (p > 0)
      candidates.insert(candidates.end(), parts[p].candidates.begin(), parts[p].candidates.end());
  }
  if (kept) {
    out.counts.total += kept->counts.total;
    out.counts.analyzed += kept->counts.analyzed;
    out.counts.busy += kept->counts.busy;
    candidates.insert(candidates.end(), kept->candidates.begin(), kept->candidates.end());
  }
  if (keepable) {
    keep_first(candidates, keep, before);
    kept_selections_->keep(
        {plan, keep, data.reshaped, data.entries.size(), out.counts, candidates});
  }

  const std::uint64_t size = candidates.size();
  if (skip >= size || take == 0) return out;
  const std::uint64_t end = take >= size - skip ? size : skip + take;
  const auto first = candidates.begin();
  if (skip > 0)
    std::nth_element(first, first + static_cast<std::ptrdiff_t>(skip), candidates.end(), before);
  std::partial_sort(first + static_cast<std::ptrdiff_t>(skip),
                    first + static_cast<std::ptrdiff_t>(end), candidates.end(), before);
  out.page.reserve(end - skip);
  for (auto it = first + static_cast<std::ptrdiff_t>(skip);
       it != first + static_cast<std::ptrdiff_t>(end); ++it) {
    out.page.push_back(data.entries[it->slot].id);
  }
  return out;
}

}  // namespace quill::core
