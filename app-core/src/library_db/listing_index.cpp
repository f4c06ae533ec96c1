#include "library_db/listing_index.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "common/dense_index.hpp"
#include "common/text_arena.hpp"
#include "common/text_hasher.hpp"
#include "core_error/core_error.hpp"
#include "library_db/nocase.hpp"
#include "library_db/search_normalize.hpp"

namespace quill::core {

// What each filter and sort key of the listing reads, and how the copy gives the same answer:
//
// - texts compared with "=" (artist, album, transcript source): exact bytes; numbered once per
//   distinct text, so a filter compares numbers. A text no song has selects nothing.
// - the folder, instr(path, folder) = 1: the path begins with the folder's bytes.
// - a search term, LIKE '%term%' ESCAPE '\' on search_normalize of title, artist, album and
//   path: the unescaped term occurs in one of them. Both sides are normalised, so they hold no
//   A-Z, and LIKE's folding of ASCII case changes nothing; a term folded to small letters keeps
//   that true for terms made elsewhere. The normalised title and path lie in one text joined by
//   a line feed, which no term holds (terms are cut at white space), so no match spans the two.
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

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Queue statuses as stored in the copy (QueueStatus values).
constexpr std::uint8_t kNoRow = static_cast<std::uint8_t>(QueueStatus::None);
constexpr std::uint8_t kQueued = static_cast<std::uint8_t>(QueueStatus::Queued);
constexpr std::uint8_t kAnalysing = static_cast<std::uint8_t>(QueueStatus::Analysing);

// None for a text the table's CHECK constraint refuses.
std::uint8_t queue_status(std::string_view text) {
  return static_cast<std::uint8_t>(queue_status_of(text));
}

// SQLite's CAST of a REAL to INTEGER: truncated, clamped to the 64-bit range.
std::int64_t cast_to_integer(double value) {
  constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  if (value != value) return 0;
  if (value <= kMin) return std::numeric_limits<std::int64_t>::min();
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// 1 or 0 for a stored 1 or 0, -1 for any other value (which neither "= 1" nor "= 0" selects).
std::int8_t flag_of(const Statement& row, int column) {
  if (sqlite3_column_type(row.handle(), column) != SQLITE_INTEGER) {
    if (row.column_is_null(column)) return -1;
    const double value = row.column_double(column);
    return value == 1.0 ? 1 : value == 0.0 ? 0 : -1;
  }
  const std::int64_t value = row.column_int64(column);
  return value == 1 ? 1 : value == 0 ? 0 : -1;
}

// The status rank of the explicit status sort for an analysed song without a queue row.
std::uint8_t transcript_rank(std::string_view source) {
  if (source == "lyrics") return 40;
  if (source == "generated") return 41;
  if (source == "lrc") return 42;
  if (source == "usdx") return 43;
  return 44;
}

// The first eight bytes of a text in NOCASE order, as one number: A-Z folded to a-z, bytes
// past the end taken as zero. Two prefixes that differ decide the NOCASE order of their texts;
// equal ones leave it to the texts. A zero byte inside the eight (where NOCASE stops comparing)
// makes the prefix unusable.
struct SortPrefix {
  std::uint64_t key = 0;
  bool usable = false;
};

SortPrefix sort_prefix(std::string_view text) {
  SortPrefix prefix{0, true};
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t byte = 0;
    if (i < text.size()) {
      byte = static_cast<unsigned char>(text[i]);
      if (byte == 0) prefix.usable = false;
      if (byte >= 'A' && byte <= 'Z') byte += 'a' - 'A';
    }
    prefix.key = (prefix.key << 8) | byte;
  }
  return prefix;
}

int nocase_with_prefix(std::string_view a, SortPrefix pa, std::string_view b, SortPrefix pb) {
  if (pa.usable && pb.usable && pa.key != pb.key) return pa.key < pb.key ? -1 : 1;
  return nocase_compare(a, b);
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
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::size_t pivot_ = 0;
};

// Texts numbered in the order of their first appearance; the texts live as long as the table.
class TextNumbers {
 public:
  std::uint32_t add(std::string_view text) {
    const auto [number, added] = index_.find_or_add(
        TextHasher().add(text).value(), [&](std::uint32_t n) { return texts_[n] == text; });
    if (added) {
      char* at = arena_.allocate(text.size());
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      texts_.emplace_back(at, text.size());
    }
    return number;
  }
  std::optional<std::uint32_t> find(std::string_view text) const {
    return index_.find(TextHasher().add(text).value(),
                       [&](std::uint32_t n) { return texts_[n] == text; });
  }
  std::string_view operator[](std::uint32_t number) const { return texts_[number]; }
  std::size_t size() const noexcept { return texts_.size(); }

 private:
  DenseIndex index_;
  TextArena arena_;
  std::vector<std::string_view> texts_;
};

// One song's row as read, before it joins the copy.
struct SongRow {
  std::int64_t id = 0;
  std::string path, file_hash, title, artist, album;
  std::optional<std::string> transcript;
  std::int64_t duration = 0;
  std::int8_t analyzed = 0;
  std::int8_t video = 0;
  bool nonzero_analyzed = false;  // as the menu reads the flags
  bool nonzero_video = false;
  std::string haystack;  // normalised title, "\n", normalised path

  void normalise() {
    haystack = search_normalize(title);
    haystack += '\n';
    haystack += search_normalize(path);
  }
};

constexpr std::string_view kSongColumns =
    "SELECT `songs`.`id`, `songs`.`path`, `songs`.`file_hash`, `songs`.`title`, "
    "`songs`.`artist`, `songs`.`album`, `songs`.`duration_secs`, `songs`.`is_analyzed`, "
    "`songs`.`transcript_source`, `songs`.`is_video` FROM `songs`";

SongRow read_song_row(const Statement& row) {
  SongRow song;
  song.id = row.column_int64(0);
  song.path = row.column_text(1);
  song.file_hash = row.column_text(2);
  song.title = row.column_text(3);
  song.artist = row.column_text(4);
  song.album = row.column_text(5);
  song.duration = cast_to_integer(row.column_double(6));
  song.analyzed = flag_of(row, 7);
  song.transcript = row.column_optional_text(8);
  song.video = flag_of(row, 9);
  song.nonzero_analyzed = row.column_int64(7) != 0;
  song.nonzero_video = row.column_int64(9) != 0;
  return song;
}

struct QueueRowRead {
  std::int64_t rowid = 0;
  std::optional<std::pair<std::string, std::uint8_t>> row;  // file hash, status; none: gone
};

}  // namespace

// One song in the copy. Its texts lie back to back: title, path, then the haystack.
struct Entry {
  std::int64_t id = 0;
  std::int64_t duration = 0;
  const char* text = nullptr;
  std::uint32_t title_size = 0, path_size = 0, haystack_size = 0;
  std::uint32_t artist = 0, album = 0;  // names
  std::uint32_t folder = 0;             // the path up to its last separator
  std::uint32_t hash = 0;               // file hash number
  std::uint32_t transcript = kNone;     // transcript source number, kNone for NULL
  std::int8_t analyzed = 0;
  std::int8_t video = 0;
  bool nonzero_analyzed = false;
  bool nonzero_video = false;
  SortPrefix title_prefix;

  std::string_view title() const { return {text, title_size}; }
  std::string_view path() const { return {text + title_size, path_size}; }
  std::string_view haystack() const { return {text + title_size + path_size, haystack_size}; }
  std::size_t text_size() const { return std::size_t{title_size} + path_size + haystack_size; }
};

struct QueueEntry {
  std::uint8_t status = kNoRow;
  std::int64_t rowid = 0;
};

struct ListingIndex::Data {
  std::vector<Entry> entries;  // by id
  LibraryTotals totals;
  TextArena arena;
  std::size_t live_bytes = 0;
  std::size_t garbage_bytes = 0;

  TextNumbers names;    // artists and albums
  TextNumbers folders;  // paths up to their last separator, "/" or "\\", included
  std::vector<std::string> normalised_names;
  std::vector<SortPrefix> name_prefixes;
  TextNumbers transcripts;
  std::vector<std::uint8_t> transcript_ranks;
  TextNumbers hashes;
  std::vector<QueueEntry> queue;  // by file hash number
  std::unordered_map<std::int64_t, std::uint32_t> queue_hash_by_rowid;

  std::uint32_t name(std::string_view text) {
    const std::uint32_t number = names.add(text);
    if (number == normalised_names.size()) {
      normalised_names.push_back(search_normalize(text));
      name_prefixes.push_back(sort_prefix(text));
    }
    return number;
  }
  std::uint32_t hash(std::string_view text) {
    const std::uint32_t number = hashes.add(text);
    if (number == queue.size()) queue.emplace_back();
    return number;
  }

  Entry make_entry(const SongRow& row) {
    Entry entry;
    entry.id = row.id;
    entry.duration = row.duration;
    entry.title_size = static_cast<std::uint32_t>(row.title.size());
    entry.path_size = static_cast<std::uint32_t>(row.path.size());
    entry.haystack_size = static_cast<std::uint32_t>(row.haystack.size());
    char* at = arena.allocate(entry.text_size());
    entry.text = at;
    for (const std::string* text : {&row.title, &row.path, &row.haystack}) {
      if (!text->empty()) std::memcpy(at, text->data(), text->size());
      at += text->size();
    }
    live_bytes += entry.text_size();
    const std::size_t cut = row.path.find_last_of("/\\");
    entry.folder =
        folders.add(cut == std::string::npos ? std::string_view()
                                             : std::string_view(row.path).substr(0, cut + 1));
    entry.artist = name(row.artist);
    entry.album = name(row.album);
    entry.hash = hash(row.file_hash);
    if (row.transcript) {
      entry.transcript = transcripts.add(*row.transcript);
      if (entry.transcript == transcript_ranks.size()) {
        transcript_ranks.push_back(transcript_rank(*row.transcript));
      }
    }
    entry.analyzed = row.analyzed;
    entry.video = row.video;
    entry.nonzero_analyzed = row.nonzero_analyzed;
    entry.nonzero_video = row.nonzero_video;
    entry.title_prefix = sort_prefix(row.title);
    count(entry, 1);
    return entry;
  }

  // Adds (+1) or takes away (-1) the entry from the totals.
  void count(const Entry& entry, int sign) {
    const auto step = static_cast<std::uint64_t>(static_cast<std::int64_t>(sign));
    totals.songs += step;
    if (entry.video == 0) totals.audio += step;
    if (entry.video == 1) totals.videos += step;
    if (entry.analyzed == 1) totals.analyzed += step;
  }

  void forget(const Entry& entry) {
    count(entry, -1);
    live_bytes -= entry.text_size();
    garbage_bytes += entry.text_size();
  }

  void set_queue_row(std::int64_t rowid, const std::string& file_hash, std::uint8_t status) {
    remove_queue_row(rowid);
    const std::uint32_t number = hash(file_hash);
    queue[number] = QueueEntry{status, rowid};
    queue_hash_by_rowid[rowid] = number;
  }
  void remove_queue_row(std::int64_t rowid) {
    const auto found = queue_hash_by_rowid.find(rowid);
    if (found == queue_hash_by_rowid.end()) return;
    // The hash may have a newer row already (deleted and queued again).
    if (queue[found->second].rowid == rowid) queue[found->second] = QueueEntry{};
    queue_hash_by_rowid.erase(found);
  }

  // Copies the live texts into a new arena once most of the old one is garbage.
  void compact() {
    if (garbage_bytes < (std::size_t{1} << 20) || garbage_bytes < live_bytes) return;
    TextArena fresh;
    for (Entry& entry : entries) {
      char* at = fresh.allocate(entry.text_size());
      if (entry.text_size() > 0) std::memcpy(at, entry.text, entry.text_size());
      entry.text = at;
    }
    arena = std::move(fresh);
    garbage_bytes = 0;
  }

  std::uint8_t status_of(const Entry& entry) const { return queue[entry.hash].status; }

  std::optional<std::uint32_t> slot_of(std::int64_t id) const {
    const auto at =
        std::lower_bound(entries.begin(), entries.end(), id,
                         [](const Entry& e, std::int64_t wanted) { return e.id < wanted; });
    if (at == entries.end() || at->id != id) return std::nullopt;
    return static_cast<std::uint32_t>(at - entries.begin());
  }
};

ListingIndex::ListingIndex() = default;
ListingIndex::~ListingIndex() = default;

void ListingIndex::attach(sqlite3* db) {
  sqlite3_update_hook(db, &ListingIndex::on_update, this);
  sqlite3_set_authorizer(db, &ListingIndex::on_authorize, this);
}

namespace {

// Most changes a refresh reads row by row; past that a build reads the table once.
std::size_t pending_limit(std::size_t songs) {
  return std::max<std::size_t>(4096, songs / 8);
}

}  // namespace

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
  if (pending->size() > pending_limit(index.size_hint_)) {
    index.overflow_ = true;
    index.pending_songs_.clear();
    index.pending_queue_.clear();
  }
}

int ListingIndex::on_authorize(void*, int action, const char* table, const char*, const char*,
                               const char*) {
  // SQLITE_IGNORE on a DELETE keeps the statement and only turns off the truncate
  // optimisation, which would empty the table without reporting its rows to the hook.
  if (action == SQLITE_DELETE && table != nullptr &&
      (std::strcmp(table, "songs") == 0 || std::strcmp(table, "analysis_queue") == 0)) {
    return SQLITE_IGNORE;
  }
  return SQLITE_OK;
}

std::int64_t ListingIndex::data_version(SqliteDb& db) {
  CachedStatement statement = db.cached("PRAGMA data_version");
  return statement->step() ? statement->column_int64(0) : -1;
}

namespace {

void read_songs(SqliteDb& db, std::vector<std::int64_t> ids, std::vector<SongRow>& found,
                std::vector<std::int64_t>& gone) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  CachedStatement statement = db.cached(std::string(kSongColumns) + " WHERE (`songs`.`id` = ?)");
  for (const std::int64_t id : ids) {
    statement->reset();
    statement->bind_int64(1, id);
    if (statement->step()) {
      found.push_back(read_song_row(*statement));
    } else {
      gone.push_back(id);
    }
  }
}

std::vector<QueueRowRead> read_queue_rows(SqliteDb& db, std::vector<std::int64_t> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  std::vector<QueueRowRead> rows;
  CachedStatement statement = db.cached(
      "SELECT `analysis_queue`.`file_hash`, `analysis_queue`.`status` FROM `analysis_queue` "
      "WHERE (`analysis_queue`.`rowid` = ?)");
  for (const std::int64_t rowid : rowids) {
    statement->reset();
    statement->bind_int64(1, rowid);
    QueueRowRead read{rowid, std::nullopt};
    if (statement->step()) {
      read.row.emplace(statement->column_text(0), queue_status(statement->column_view(1)));
    }
    rows.push_back(std::move(read));
  }
  return rows;
}

// Songs past this many are read by the next step of a build.
constexpr int kBuildChunk = 4096;

}  // namespace

bool ListingIndex::refresh(SqliteDb& db) {
  if (state_ != State::Built) return false;
  if (overflow_ || data_version(db) != data_version_) {
    state_ = State::Empty;
    overflow_ = false;
    pending_songs_.clear();
    pending_queue_.clear();
    return false;
  }
  if (pending_songs_.empty() && pending_queue_.empty()) return true;

  std::vector<SongRow> found;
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
  for (SongRow& row : found) row.normalise();

  const std::unique_lock lock(mutex_);
  Data& data = *data_;
  for (const QueueRowRead& read : queue) {
    if (read.row) {
      data.set_queue_row(read.rowid, read.row->first, read.row->second);
    } else {
      data.remove_queue_row(read.rowid);
    }
  }
  // Rows already in the copy change in place and new rows past the last id are appended; any
  // other insert, and every removal, rebuilds the list in one merge.
  const auto slot_of = [&](std::int64_t id) {
    return std::lower_bound(data.entries.begin(), data.entries.end(), id,
                            [](const Entry& e, std::int64_t wanted) { return e.id < wanted; });
  };
  std::vector<Entry> inserted;
  for (const SongRow& row : found) {  // by id
    const auto at = slot_of(row.id);
    if (at != data.entries.end() && at->id == row.id) {
      data.forget(*at);
      *at = data.make_entry(row);
    } else if (inserted.empty() && (data.entries.empty() || row.id > data.entries.back().id)) {
      data.entries.push_back(data.make_entry(row));
    } else {
      inserted.push_back(data.make_entry(row));
    }
  }
  std::vector<std::int64_t> removed;  // by id
  for (const std::int64_t id : gone) {
    const auto at = slot_of(id);
    if (at == data.entries.end() || at->id != id) continue;
    data.forget(*at);
    removed.push_back(id);
  }
  if (!removed.empty() || !inserted.empty()) {
    std::vector<Entry> merged;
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
    merged.insert(merged.end(), next, inserted.end());
    data.entries = std::move(merged);
  }
  data.compact();
  size_hint_ = data.entries.size();
  return true;
}

bool ListingIndex::build(Locked locked) {
  const std::lock_guard build(build_mutex_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto staging = std::make_unique<Data>();
    bool fresh = false;
    const bool started = locked([&](SqliteDb& db) {
      // A build that ran while this one waited may have left nothing to do.
      if (refresh(db)) {
        fresh = true;
        return;
      }
      state_ = State::Building;
      watermark_set_ = false;
      overflow_ = false;
      pending_songs_.clear();
      pending_queue_.clear();
      data_version_ = data_version(db);
      CachedStatement queue = db.cached(
          "SELECT `analysis_queue`.`rowid`, `analysis_queue`.`file_hash`, "
          "`analysis_queue`.`status` FROM `analysis_queue`");
      while (queue->step()) {
        staging->set_queue_row(queue->column_int64(0), queue->column_text(1),
                               queue_status(queue->column_view(2)));
      }
    });
    if (!started) return false;
    if (fresh) return true;

    // Reads the next songs past the watermark into `chunk` and moves the watermark on.
    std::vector<SongRow> chunk;
    const auto read_chunk = [&](SqliteDb& db) {
      chunk.clear();
      CachedStatement rows =
          watermark_set_ ? db.cached(std::string(kSongColumns) +
                                     " WHERE (`songs`.`id` > ?) ORDER BY `songs`.`id` LIMIT ?")
                         : db.cached(std::string(kSongColumns) + " ORDER BY `songs`.`id` LIMIT ?");
      int next = 1;
      if (watermark_set_) rows->bind_int64(next++, watermark_);
      rows->bind_int64(next, kBuildChunk);
      while (rows->step()) chunk.push_back(read_song_row(*rows));
      if (!chunk.empty()) {
        watermark_ = chunk.back().id;
        watermark_set_ = true;
      }
    };
    const auto add_chunk = [&] {
      for (SongRow& row : chunk) {
        row.normalise();
        staging->entries.push_back(staging->make_entry(row));
      }
    };
    for (;;) {
      if (!locked(read_chunk)) return false;
      if (chunk.empty()) break;
      // Normalising is most of the work; it runs without the library lock.
      add_chunk();
    }

    bool done = false;
    const bool finished = locked([&](SqliteDb& db) {
      if (state_ != State::Building || overflow_ || data_version(db) != data_version_) {
        state_ = State::Empty;
        overflow_ = false;
        return;
      }
      // Songs stored past the watermark since the last step are in no noted change: they are
      // read here, under the same hold of the lock that ends the build.
      for (read_chunk(db); !chunk.empty(); read_chunk(db)) add_chunk();
      {
        const std::unique_lock lock(mutex_);
        data_ = std::move(staging);
      }
      state_ = State::Built;
      size_hint_ = data_->entries.size();
      // The changes noted during the build are the refresh's to read.
      done = refresh(db);
    });
    if (!finished) return false;
    if (done) return true;
  }
  throw CoreError::message("the library changed during every attempt to read it; try again");
}

std::optional<LibraryTotals> ListingIndex::totals() const {
  const std::shared_lock lock(mutex_);
  if (!data_) return std::nullopt;
  return data_->totals;
}

QueueTotals ListingIndex::visit_songs(FunctionRef<void(const MenuSongView&)> visit) const {
  const std::shared_lock lock(mutex_);
  QueueTotals totals;
  if (!data_) return totals;
  const Data& data = *data_;
  static constexpr std::string_view kStatusText[] = {"", "queued", "analyzing", "failed"};
  for (const Entry& e : data.entries) {
    visit(MenuSongView{
        .id = e.id,
        .path = e.path(),
        .artist = data.names[e.artist],
        .album = data.names[e.album],
        .title = e.title(),
        .analyzed = e.nonzero_analyzed,
        .video = e.nonzero_video,
        .usdx = e.transcript != kNone && data.transcripts[e.transcript] == "usdx",
        .status = kStatusText[data.status_of(e)],
    });
  }
  for (const QueueEntry& row : data.queue) {
    if (row.status == kQueued) ++totals.queued;
    if (row.status == kAnalysing) ++totals.analysing;
  }
  return totals;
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

struct Candidate {
  std::uint32_t slot;
  std::int64_t position;  // playlist position
};

using Data = ListingIndex::Data;

// A plan's conditions as tests on the copy's numbers.
class Matcher {
 public:
  Matcher(const Data& data, const FilterPlan& plan) : data_(data), plan_(plan) {
    impossible_ = plan.selects_nothing;
    artist_ = number(data.names, plan.artist);
    album_ = number(data.names, plan.album);
    transcript_ = number(data.transcripts, plan.transcript_source);
    if (impossible_) return;
    for (const std::string& term : plan.terms) terms_.emplace_back(term);
    // Per term, which artist and album texts hold it: far fewer than songs.
    name_holds_.resize(terms_.size());
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      name_holds_[t].resize(data.names.size());
      for (std::uint32_t n = 0; n < data.names.size(); ++n) {
        name_holds_[t][n] = terms_[t].in(data.normalised_names[n]);
      }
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
      if (match == 0 || (match < 0 && !e.path().starts_with(*plan_.folder))) return false;
    }
    for (std::size_t t = 0; t < terms_.size(); ++t) {
      if (!name_holds_[t][e.artist] && !name_holds_[t][e.album] && !terms_[t].in(e.haystack())) {
        return false;
      }
    }
    return true;
  }

 private:
  std::optional<std::uint32_t> number(const TextNumbers& numbers,
                                      const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<std::uint32_t> found = numbers.find(*text);
    if (!found) impossible_ = true;
    return found;
  }

  // Whether a path begins with the folder, decided once per distinct folder part D of the
  // paths: a folder no longer than D is a question about D alone (1 or 0); a longer one can
  // only match paths whose D begins it, and those are compared whole (-1).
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
  std::vector<Needle> terms_;
  std::vector<std::vector<bool>> name_holds_;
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
    switch (static_cast<QueueStatus>(data_.status_of(e))) {
      case QueueStatus::Analysing:
        return 0;
      case QueueStatus::Failed:
        return 10;
      case QueueStatus::Queued:
        return 30;
      case QueueStatus::None:
        break;
    }
    if (e.analyzed == 0) return 20;
    if (e.transcript == kNone) return 41;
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
    const QueueEntry& qa = data_.queue[a.hash];
    const QueueEntry& qb = data_.queue[b.hash];
    const bool queued_a = qa.status != kNoRow;
    const bool queued_b = qb.status != kNoRow;
    switch (kind) {
      case SortKeyKind::Title:
        return nocase_with_prefix(a.title(), a.title_prefix, b.title(), b.title_prefix);
      case SortKeyKind::Artist:
        return compare_names(a.artist, b.artist);
      case SortKeyKind::Album:
        return compare_names(a.album, b.album);
      case SortKeyKind::Duration:
        return compare_numbers(a.duration, b.duration);
      case SortKeyKind::Status:
        return compare_numbers(status_rank(a), status_rank(b));
      case SortKeyKind::BusyFirst:
        return compare_optional(queued_a, qa.status == kAnalysing ? 0 : 1, queued_b,
                                qb.status == kAnalysing ? 0 : 1);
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

ListingSelection ListingIndex::select(const FilterPlan& plan, std::uint64_t skip,
                                      std::uint64_t take, const PlaylistPositions* playlist) const {
  const std::shared_lock lock(mutex_);
  ListingSelection out;
  if (!data_) return out;
  const Data& data = *data_;
  const Matcher matcher(data, plan);
  if (matcher.impossible()) return out;

  std::vector<Candidate> candidates;
  const auto take_in = [&](std::uint32_t slot, std::int64_t position) {
    const Entry& e = data.entries[slot];
    if (!matcher.matches(e)) return;
    ++out.counts.total;
    if (e.analyzed == 1) ++out.counts.analyzed;
    if ((kBusy & (1u << data.status_of(e))) != 0) ++out.counts.busy;
    candidates.push_back({slot, position});
  };
  if (!plan.playlist) {
    for (std::uint32_t slot = 0; slot < data.entries.size(); ++slot) take_in(slot, 0);
  } else if (playlist != nullptr) {
    for (const auto& [id, position] : *playlist) {
      if (const std::optional<std::uint32_t> slot = data.slot_of(id)) take_in(*slot, position);
    }
  }

  const std::uint64_t size = candidates.size();
  if (skip >= size || take == 0) return out;
  const std::uint64_t end = take >= size - skip ? size : skip + take;
  const Order before(data, plan);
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
