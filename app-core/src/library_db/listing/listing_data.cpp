/*
 * Turns rows of the songs table into the compact entries of the listing's copy in memory. A row is
 * read, normalised, made into an entry without touching the copy, then settled: its text goes into
 * the arena, new names, folders and transcript sources get numbers, and the totals are raised. The
 * first half only reads the copy, so it can run on several threads; settling changes shared lists
 * and has to be done one row at a time. Copies built in parts are joined by absorb and adopt, and
 * compact wins back the text of forgotten entries.
 */
#include "library_db/listing/listing_data.hpp"

#include <algorithm>
#include <limits>

#include "common/parallel_parts.hpp"
#include "library_db/store/search_normalize.hpp"
#include "library_db/store/song_keys.hpp"

namespace quill::core {

namespace listing {

namespace {

// SQLite's CAST of a REAL to INTEGER: truncated, clamped to the 64-bit range.
std::int64_t cast_to_integer(double value) {
  constexpr double kMin = static_cast<double>(std::numeric_limits<std::int64_t>::min());
  // The largest 64-bit integer has no exact double and becomes 2^63, one past the range. The test
  // below is therefore >=, so that 2^63 itself is never cast, which would be undefined.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
  // NaN is the one value unequal to itself. It would pass both range tests and reach the cast.
  if (value != value) return 0;
  if (value <= kMin) return std::numeric_limits<std::int64_t>::min();
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// 1 or 0 for a stored 1 or 0, -1 for any other value (which neither "= 1" nor "= 0" selects).
std::int8_t flag_of(const Statement& row, int column) {
  if (sqlite3_column_type(row.handle(), column) != SQLITE_INTEGER) {
    // SQLite converts NULL to 0.0, so without this test a missing value would be taken for a
    // stored 0.
    if (row.column_is_null(column)) return -1;
    const double value = row.column_double(column);
    return value == 1.0 ? 1 : value == 0.0 ? 0 : -1;
  }
  const std::int64_t value = row.column_int64(column);
  return value == 1 ? 1 : value == 0 ? 0 : -1;
}

// Whether `lower` is `text` with A-Z in lower case.
bool is_lower_case_of(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char byte = text[i];
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
    if (byte != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Packs the first eight bytes, A-Z in lower case, with the first byte highest, so that comparing
// two keys as integers compares the texts byte by byte. "Ab" gives 0x6162000000000000. Equal keys
// settle nothing beyond those eight bytes.
SortPrefix sort_prefix(std::string_view text) {
  SortPrefix prefix{0, true};
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t byte = 0;
    if (i < text.size()) {
      byte = static_cast<unsigned char>(text[i]);
      // Short texts are filled up with zeros, so a real zero byte could not be told from the end
      // of the text.
      if (byte == 0) prefix.usable = false;
      if (byte >= 'A' && byte <= 'Z') byte += 'a' - 'A';
    }
    prefix.key = (prefix.key << 8) | byte;
  }
  return prefix;
}

// Normalising the folder part and the file name apart gives the normalised path in two pieces:
// a path is UTF-8 (a path without a text form is never stored), the folder part ends with a
// separator, an ASCII character, and the normalisation is that of each character alone
// (search_normalize.cpp).
void SongRow::normalise() {
  // Kept between calls so that its buffer is reused, one for each thread because rows may be
  // normalised in parallel.
  thread_local std::string name;
  search_normalize(title, haystack);
  // Has to be checked before the line break and the file name are appended, while the haystack
  // holds the title alone.
  lowered = is_lower_case_of(title, haystack);
  haystack += '\n';
  search_normalize(file_name(), name);
  lowered = lowered && is_lower_case_of(file_name(), name);
  haystack += name;
}

// Changes only the block and its capacity, moving entries as raw bytes and constructing none. When
// it throws, the old block is still held and valid.
void EntryList::reallocate(std::size_t capacity) {
  // Freed explicitly, because what realloc does with a size of zero differs between platforms.
  if (capacity == 0) {
    std::free(items_);
    items_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(Entry)) throw std::bad_alloc();
  void* const moved = std::realloc(static_cast<void*>(items_), capacity * sizeof(Entry));
  if (moved == nullptr) throw std::bad_alloc();
  items_ = static_cast<Entry*>(moved);
  capacity_ = capacity;
}

// read_song_row takes these columns by position, so a change of their order has to be made in both
// places.
const std::string_view kSongColumns =
    "SELECT `songs`.`id`, `songs`.`path`, `songs`.`file_hash`, `songs`.`title`, "
    "`songs`.`artist`, `songs`.`album`, `songs`.`duration_secs`, `songs`.`is_analyzed`, "
    "`songs`.`transcript_source`, `songs`.`is_video` FROM `songs`";

SongRow read_song_row(const Statement& row) {
  SongRow song;
  read_song_row(row, song);
  return song;
}

// Overwrites a row in place, so that one SongRow can serve a whole statement and keep its string
// buffers. The haystack and `lowered` are not touched: they still belong to the previous row until
// normalise() is called, which has to happen before an entry is made.
void read_song_row(const Statement& row, SongRow& song) {
  song.id = row.column_int64(0);
  song.path.assign(row.column_view(1));
  song.file_hash.assign(row.column_view(2));
  song.title.assign(row.column_view(3));
  song.artist.assign(row.column_view(4));
  song.album.assign(row.column_view(5));
  song.duration = cast_to_integer(row.column_double(6));
  song.analyzed = flag_of(row, 7);
  // A NULL source stays apart from an empty text: the first leaves the optional empty, the second
  // is numbered like other sources.
  if (row.column_is_null(8)) {
    song.transcript.reset();
  } else if (song.transcript) {
    song.transcript->assign(row.column_view(8));
  } else {
    song.transcript.emplace(row.column_view(8));
  }
  song.video = flag_of(row, 9);
  // Kept beside the flags because they answer another question: a stored 2 has the flag -1 but is
  // nonzero.
  song.nonzero_analyzed = row.column_int64(7) != 0;
  song.nonzero_video = row.column_int64(9) != 0;
  // Either separator ends the folder, which keeps it: C:\Music\a.mp3 is cut at 8 and has a folder
  // of 9 bytes. A path without a separator has an empty folder.
  const std::size_t cut = song.path.find_last_of("/\\");
  song.folder_size = cut == std::string::npos ? 0 : cut + 1;
}

// The hash picks the shard, and the full text is compared there, so two texts with one hash keep
// separate numbers. The shard's lists run in step by place; `with_prefix` therefore has to be the
// same for all texts of a numbering. No lock is taken here, so two threads must not add to the
// same shard at once.
std::uint32_t Numbering::add(std::string_view text, std::uint64_t hash, bool with_prefix) {
  const std::size_t k = shard_of(hash);
  Shard& shard = shards_[k];
  const auto [place, added] =
      shard.index.find_or_add(hash, [&](std::uint32_t n) { return shard.texts[n] == text; });
  if (added) {
    shard.texts.push_back(text);
    shard.normalised.push_back(search_normalize(text));
    if (with_prefix) shard.prefixes.push_back(sort_prefix(text));
  }
  return code(place, k);
}

// The number at which each shard's texts begin when the shards are laid end to end: sizes 3, 0, 2
// give 0, 3, 3. adopt() adds the texts in this same order.
std::vector<std::uint32_t> Numbering::offsets() const {
  std::vector<std::uint32_t> offsets(kShards);
  std::uint32_t next = 0;
  for (std::size_t k = 0; k < kShards; ++k) {
    offsets[k] = next;
    next += static_cast<std::uint32_t>(shards_[k].texts.size());
  }
  return offsets;
}

}  // namespace listing

using listing::Entry;
using listing::QueueEntry;

namespace {

// The normalised form of `text`: the one made ahead, else made now.
std::string normalised(std::unordered_map<std::string_view, std::string>* ahead,
                       std::string_view text) {
  if (ahead != nullptr) {
    if (const auto found = ahead->find(text); found != ahead->end()) {
      // Moved out, which leaves the map's string spent. That is enough, since name() and folder()
      // ask only when a text is first added.
      return std::move(found->second);
    }
  }
  return search_normalize(text);
}

}  // namespace

// Collects the texts that have no number yet and normalises them ahead, in parallel. The keys are
// views into `rows`, which must stay unchanged for as long as the result is used.
listing::IndexCopy::NewNames listing::IndexCopy::new_names(
    const std::vector<listing::SongRow>& rows) const {
  NewNames found;
  for (const listing::SongRow& row : rows) {
    for (const std::string_view text :
         {std::string_view(row.artist), std::string_view(row.album)}) {
      if (!names.find(text)) found.names.try_emplace(text);
    }
    if (!folders.find(row.folder())) found.folders.try_emplace(row.folder());
  }
  // A flat list can be split between threads where a map cannot. The pointers hold because nothing
  // is inserted into the maps after this, and each run writes only its own strings.
  std::vector<std::pair<std::string_view, std::string*>> texts;
  texts.reserve(found.names.size() + found.folders.size());
  for (auto& [text, normal] : found.names) texts.emplace_back(text, &normal);
  for (auto& [text, normal] : found.folders) texts.emplace_back(text, &normal);
  run_in_runs(texts.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) *texts[n].second = search_normalize(texts[n].first);
  });
  return found;
}

// Artists and albums share this numbering. The normalised forms and prefixes are indexed by the
// number, so they grow exactly when a text is added.
std::uint32_t listing::IndexCopy::name(std::string_view text, NewNames* ahead) {
  const auto [number, added] = names.add(text);
  if (added) {
    normalised_names.push_back(normalised(ahead != nullptr ? &ahead->names : nullptr, text));
    name_prefixes.push_back(listing::sort_prefix(text));
  }
  return number;
}

std::uint32_t listing::IndexCopy::folder(std::string_view text, NewNames* ahead) {
  const auto [number, added] = folders.add(text);
  if (added) {
    normalised_folders.push_back(normalised(ahead != nullptr ? &ahead->folders : nullptr, text));
  }
  return number;
}

// The path for a single row: new texts are normalised on the spot. The entry is counted in the
// totals, but putting it into `entries` is left to the caller.
Entry listing::IndexCopy::make_entry(const listing::SongRow& row, std::uint32_t queue_slot) {
  Entry entry = make_bare_entry(row, queue_slot);
  entry.folder = folder(row.folder(), nullptr);
  entry.artist = name(row.artist, nullptr);
  entry.album = name(row.album, nullptr);
  return entry;
}

Entry listing::IndexCopy::make_bare_entry(const listing::SongRow& row, std::uint32_t queue_slot) {
  Entry entry = bare_entry(row, queue_slot);
  settle_bare(entry, row);
  return entry;
}

// Leaves the copy unchanged so that several threads can call it. What needs a change is marked for
// settle_bare: a duration that does not fit, a transcript source without a number. Folder, artist
// and album are left to the caller.
Entry listing::IndexCopy::bare_entry(const listing::SongRow& row, std::uint32_t queue_slot) const {
  Entry entry;
  entry.id = row.id;
  // A duration outside the 32-bit field, such as 3000000000, is replaced by the marker, and
  // settle_bare keeps the full value by song id.
  entry.duration = row.duration > listing::kLongDuration &&
                           row.duration <= std::numeric_limits<std::int32_t>::max()
                       ? static_cast<std::int32_t>(row.duration)
                       : listing::kLongDuration;
  entry.title_size = static_cast<std::uint32_t>(row.title.size());
  entry.file_size = static_cast<std::uint32_t>(row.file_name().size());
  // Zero says that the haystack is just the stored title and file name in lower case and needs no
  // copy. A real haystack is never empty, as it holds at least the line break.
  entry.haystack_size = row.lowered ? 0 : static_cast<std::uint32_t>(row.haystack.size());
  entry.queue = queue_slot;
  if (row.transcript) entry.transcript = transcripts.find(*row.transcript).value_or(listing::kNone);
  entry.analyzed = row.analyzed;
  entry.video = row.video;
  entry.nonzero_analyzed = row.nonzero_analyzed;
  entry.nonzero_video = row.nonzero_video;
  const listing::SortPrefix prefix = listing::sort_prefix(row.title);
  entry.title_key = prefix.key;
  entry.title_key_usable = prefix.usable;
  return entry;
}

// Stores title, line break, file name and, where needed, the haystack in one piece of arena
// memory. Title "Sky" and file "a.mp3" take 9 bytes, or 18 with a separate haystack of the same
// length.
void listing::IndexCopy::settle_bare(Entry& entry, const listing::SongRow& row) {
  if (entry.duration == listing::kLongDuration) long_durations[row.id] = row.duration;
  char* at = arena.allocate(entry.text_size());
  entry.text = at;
  const std::string_view texts[] = {row.title, "\n", row.file_name(),
                                    entry.haystack_lowered() ? std::string_view() : row.haystack};
  for (const std::string_view text : texts) {
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  live_bytes += entry.text_size();
  // kNone with a source present means it was unknown when the entry was made. An earlier row may
  // have added it since, so a rank is appended only if add() says the source is new.
  if (row.transcript && entry.transcript == listing::kNone) {
    const auto [number, added] = transcripts.add(*row.transcript);
    if (added) transcript_ranks.push_back(song_keys::source_rank(*row.transcript));
    entry.transcript = number;
  }
  count(entry, 1);
}

// Result n belongs to row n, and each run writes only its own entries. Names without a number are
// left as kNone for settle(), which does not look up the queue slot again.
listing::IndexCopy::Prepared listing::IndexCopy::prepare_entries(
    const std::vector<listing::SongRow>& rows) const {
  Prepared prepared{std::vector<Entry>(rows.size()), new_names(rows)};
  run_in_runs(rows.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) {
      const listing::SongRow& row = rows[n];
      Entry& entry = prepared.entries[n];
      entry = bare_entry(row, queue_slot(row.file_hash));
      entry.folder = folders.find(row.folder()).value_or(listing::kNone);
      entry.artist = names.find(row.artist).value_or(listing::kNone);
      entry.album = names.find(row.album).value_or(listing::kNone);
    }
  });
  return prepared;
}

// Has to get the names prepared with the entry. When two rows bring the same new artist, the first
// adds it and the second finds its number.
void listing::IndexCopy::settle(Entry& entry, const listing::SongRow& row, NewNames& names) {
  settle_bare(entry, row);
  if (entry.folder == listing::kNone) entry.folder = folder(row.folder(), &names);
  if (entry.artist == listing::kNone) entry.artist = name(row.artist, &names);
  if (entry.album == listing::kNone) entry.album = name(row.album, &names);
}

void listing::IndexCopy::count(const Entry& entry, int sign) {
  // -1 becomes 2^64 - 1, and adding that to an unsigned total wraps round to one less.
  const auto step = static_cast<std::uint64_t>(static_cast<std::int64_t>(sign));
  totals.songs += step;
  if (entry.video == 0) totals.audio += step;
  if (entry.video == 1) totals.videos += step;
  if (entry.analyzed == 1) totals.analyzed += step;
}

// The text stays in the arena and is only booked as garbage until compact() runs. To be called
// once for an entry that was settled, or the totals go wrong.
void listing::IndexCopy::forget(const Entry& entry) {
  count(entry, -1);
  live_bytes -= entry.text_size();
  garbage_bytes += entry.text_size();
}

void listing::IndexCopy::set_queue_row(std::int64_t rowid, const std::string& file_hash,
                                       std::uint8_t status,
                                       const std::vector<std::int64_t>& songs) {
  // The row may have carried another hash before. If row 7 moves from hash A to hash B, A's slot
  // is emptied first, then B's is filled.
  remove_queue_row(rowid);
  // A hash keeps its slot for good, so the slot numbers held by entries stay valid when its queue
  // row goes and comes back.
  const auto [found, added] =
      queue_slot_by_hash.try_emplace(file_hash, static_cast<std::uint32_t>(queue.size()));
  if (added) queue.emplace_back();
  const std::uint32_t slot = found->second;
  queue[slot] = QueueEntry{status, rowid};
  queue_slot_by_rowid[rowid] = slot;
  for (const std::int64_t id : songs) {
    if (const std::optional<std::uint32_t> at = slot_of(id)) entries[*at].queue = slot;
  }
}

void listing::IndexCopy::remove_queue_row(std::int64_t rowid) {
  const auto found = queue_slot_by_rowid.find(rowid);
  if (found == queue_slot_by_rowid.end()) return;
  // The hash may have a newer row already (deleted and queued again).
  if (queue[found->second].rowid == rowid) queue[found->second] = QueueEntry{};
  queue_slot_by_rowid.erase(found);
}

// Transcript numbers are translated to this copy's own; folder, artist, album and queue numbers
// are taken as they stand. Parts have to come in ascending order of id, because their entries are
// appended and slot_of() searches by id.
void listing::IndexCopy::absorb(IndexCopy&& part) {
  std::vector<std::uint32_t> transcript_numbers(part.transcripts.size());
  for (std::uint32_t n = 0; n < part.transcripts.size(); ++n) {
    const auto [number, added] = transcripts.add(part.transcripts[n]);
    if (added) transcript_ranks.push_back(part.transcript_ranks[n]);
    transcript_numbers[n] = number;
  }
  for (Entry& entry : part.entries) {
    if (entry.transcript != listing::kNone) entry.transcript = transcript_numbers[entry.transcript];
  }
  // Taken over whole only when no room was made for every part: the room would be lost, and the
  // list grown again by copying.
  if (entries.empty() && entries.capacity() < part.entries.size()) {
    entries = std::move(part.entries);
  } else {
    entries.append(part.entries.begin(), part.entries.end());
  }
  for (const auto& [id, duration] : part.long_durations) long_durations[id] = duration;
  totals.songs += part.totals.songs;
  totals.audio += part.totals.audio;
  totals.videos += part.totals.videos;
  totals.analyzed += part.totals.analyzed;
  live_bytes += part.live_bytes;
  // The arenas move along because the entries taken over still point into their memory.
  absorbed.push_back(std::move(part.arena));
  for (TextArena& arena : part.absorbed) absorbed.push_back(std::move(arena));
}

// Appends to the lists whether or not a text was new, so the copy must not hold any of these texts
// yet; otherwise numbers and lists would fall out of step. The two parts share no list.
void listing::IndexCopy::adopt(const listing::Numbering& names_read,
                               const listing::Numbering& folders_read) {
  // The names and the folders apart, at once.
  run_parts(2, [&](std::size_t part) {
    for (std::size_t k = 0; k < listing::Numbering::kShards; ++k) {
      const listing::Numbering::Shard& shard = (part == 0 ? names_read : folders_read).shard(k);
      for (std::uint32_t place = 0; place < shard.texts.size(); ++place) {
        if (part == 0) {
          names.add(shard.texts[place]);
          normalised_names.push_back(shard.normalised[place]);
          name_prefixes.push_back(shard.prefixes[place]);
        } else {
          folders.add(shard.texts[place]);
          normalised_folders.push_back(shard.normalised[place]);
        }
      }
    }
  });
}

void listing::IndexCopy::compact() {
  // Copying pays only when garbage reaches 1 MiB and at least equals the live text: 3 MiB beside 5
  // MiB stays, 5 beside 5 is compacted.
  if (garbage_bytes < (std::size_t{1} << 20) || garbage_bytes < live_bytes) return;
  TextArena fresh;
  for (Entry& entry : entries) {
    char* at = fresh.allocate(entry.text_size());
    if (entry.text_size() > 0) std::memcpy(at, entry.text, entry.text_size());
    entry.text = at;
  }
  // The old memory is let go only now, after every entry points into the new arena.
  arena = std::move(fresh);
  absorbed.clear();
  garbage_bytes = 0;
}

// A binary search, so `entries` has to be sorted by ascending id. The slot is a position and holds
// only until entries are inserted or removed before it.
std::optional<std::uint32_t> listing::IndexCopy::slot_of(std::int64_t id) const {
  const auto at =
      std::lower_bound(entries.begin(), entries.end(), id,
                       [](const Entry& e, std::int64_t wanted) { return e.id < wanted; });
  if (at == entries.end() || at->id != id) return std::nullopt;
  return static_cast<std::uint32_t>(at - entries.begin());
}

}  // namespace quill::core
