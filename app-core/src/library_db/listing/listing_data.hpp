#pragma once

// The listing index's copy of the library (listing_index.hpp): its records, their texts and the
// numbering of texts that many songs share. For the index and the library menu only.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dense_index.hpp"
#include "common/text_arena.hpp"
#include "common/text_hasher.hpp"
#include "library_db/listing/filter_plan.hpp"
#include "library_db/listing/listing_counts.hpp"
#include "library_db/listing/nocase.hpp"
#include "library_db/store/sqlite.hpp"

namespace quill::core::listing {

inline constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
inline constexpr std::int32_t kLongDuration = std::numeric_limits<std::int32_t>::min();

// The first eight bytes of a text in NOCASE order, as one number: A-Z folded to a-z, bytes
// past the end taken as zero. Two prefixes that differ decide the NOCASE order of their texts;
// equal ones leave it to the texts. A zero byte inside the eight (where NOCASE stops comparing)
// makes the prefix unusable.
struct SortPrefix {
  std::uint64_t key = 0;
  bool usable = false;
};

SortPrefix sort_prefix(std::string_view text);

inline int nocase_with_prefix(std::string_view a, SortPrefix pa, std::string_view b,
                              SortPrefix pb) {
  if (pa.usable && pb.usable && pa.key != pb.key) return pa.key < pb.key ? -1 : 1;
  return nocase_compare(a, b);
}

// Texts in the order they were added, kept in place in one arena.
class TextList {
 public:
  std::uint32_t push_back(std::string_view text) {
    char* at = arena_.allocate(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    texts_.emplace_back(at, text.size());
    return static_cast<std::uint32_t>(texts_.size() - 1);
  }
  std::string_view operator[](std::uint32_t number) const { return texts_[number]; }
  std::size_t size() const noexcept { return texts_.size(); }

 private:
  TextArena arena_;
  std::vector<std::string_view> texts_;
};

// Texts numbered in the order of their first appearance.
class TextNumbers {
 public:
  // The text's number, and whether it is new.
  std::pair<std::uint32_t, bool> add(std::string_view text) {
    const auto found = index_.find_or_add(TextHasher().add(text).value(),
                                          [&](std::uint32_t n) { return texts_[n] == text; });
    if (found.second) texts_.push_back(text);
    return found;
  }
  std::optional<std::uint32_t> find(std::string_view text) const {
    return index_.find(TextHasher().add(text).value(),
                       [&](std::uint32_t n) { return texts_[n] == text; });
  }
  std::string_view operator[](std::uint32_t number) const { return texts_[number]; }
  std::size_t size() const noexcept { return texts_.size(); }
  // Lets the lookup go: the texts stay readable by number; add and find may not be called again.
  void drop_lookup() { index_ = DenseIndex(); }

 private:
  DenseIndex index_;
  TextList texts_;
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
  std::size_t folder_size = 0;  // the path up to its last separator, "/" or "\", included
  std::string haystack;         // normalised title, "\n", normalised file name
  bool lowered = false;         // the haystack is the title, "\n" and the file name in lower case

  std::string_view folder() const { return std::string_view(path).substr(0, folder_size); }
  std::string_view file_name() const { return std::string_view(path).substr(folder_size); }
  void normalise();
};

// The columns read_song_row reads, as the start of a SELECT on songs.
extern const std::string_view kSongColumns;
SongRow read_song_row(const Statement& row);
// The same into `song`, whose texts keep their room for the next row.
void read_song_row(const Statement& row, SongRow& song);

// One song in the copy, packed: a million of them are kept while a library is listed. Its texts
// lie back to back: the title, a line feed, the file name and then the haystack (the normalised
// title, a line feed and the normalised file name). Where the haystack is the title, the line
// feed and the file name with A-Z in lower case, which is most songs, it is not stored again
// (haystack_size 0): a search reads the texts before it with A-Z folded instead.
struct Entry {
  std::int64_t id = 0;
  const char* text = nullptr;
  std::uint64_t title_key = 0;  // the title's SortPrefix
  // CAST(duration_secs AS INTEGER), or kLongDuration for one past 32 bits (IndexCopy::duration_of).
  std::int32_t duration = 0;
  std::uint32_t title_size = 0, file_size = 0, haystack_size = 0;
  std::uint32_t artist = 0, album = 0;  // names
  std::uint32_t folder = 0;             // the path up to its last separator
  std::uint32_t queue = kNone;          // the queue slot of the song's file hash
  std::uint32_t transcript = kNone;     // transcript source number, kNone for NULL
  std::int8_t analyzed : 2 = 0;         // 1 or 0 as stored, -1 for any other value
  std::int8_t video : 2 = 0;
  bool nonzero_analyzed : 1 = false;
  bool nonzero_video : 1 = false;
  bool title_key_usable : 1 = false;

  std::string_view title() const { return {text, title_size}; }
  std::string_view file_name() const { return {text + title_size + 1, file_size}; }
  // The text a search looks in: the haystack, or when haystack_lowered() the title, a line feed
  // and the file name, whose A-Z in lower case give the haystack.
  std::string_view haystack() const {
    return haystack_lowered() ? std::string_view(text, title_size + 1 + file_size)
                              : std::string_view(text + title_size + 1 + file_size, haystack_size);
  }
  bool haystack_lowered() const { return haystack_size == 0; }
  SortPrefix title_prefix() const { return {title_key, title_key_usable}; }
  std::size_t text_size() const { return std::size_t{title_size} + 1 + file_size + haystack_size; }
};
static_assert(sizeof(Entry) == 64 && std::is_trivially_copyable_v<Entry>);

// The entries of a copy in one block that grows in place. A large block is mapped memory, which
// realloc grows without copying, so that growing never holds the list twice, and a list grows by
// an eighth where a vector would double.
class EntryList {
 public:
  EntryList() = default;
  EntryList(const EntryList&) = delete;
  EntryList& operator=(const EntryList&) = delete;
  EntryList(EntryList&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  EntryList& operator=(EntryList&& other) noexcept {
    if (this != &other) {
      std::free(items_);
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~EntryList() { std::free(items_); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  Entry& operator[](std::size_t at) { return items_[at]; }
  const Entry& operator[](std::size_t at) const { return items_[at]; }
  Entry* begin() noexcept { return items_; }
  Entry* end() noexcept { return items_ + size_; }
  const Entry* begin() const noexcept { return items_; }
  const Entry* end() const noexcept { return items_ + size_; }
  Entry& back() { return items_[size_ - 1]; }
  const Entry& back() const { return items_[size_ - 1]; }

  void reserve(std::size_t capacity) {
    if (capacity > capacity_) reallocate(capacity);
  }
  Entry& push_back(const Entry& entry) {
    const Entry copy = entry;  // `entry` may lie in the block that moves
    if (size_ == capacity_) reallocate(grown(1));
    Entry* const at = new (items_ + size_) Entry(copy);
    ++size_;
    return *at;
  }
  Entry& emplace_back(const Entry& entry) { return push_back(entry); }
  void append(const Entry* first, const Entry* last) {
    const auto count = static_cast<std::size_t>(last - first);
    if (count > capacity_ - size_) reallocate(grown(count));
    if (count > 0) std::memcpy(static_cast<void*>(items_ + size_), first, count * sizeof(Entry));
    size_ += count;
  }
  // Gives back the room past the last entry.
  void shrink_to_fit() {
    if (capacity_ > size_) reallocate(size_);
  }

 private:
  std::size_t grown(std::size_t more) const {
    return std::max({size_ + more, size_ + size_ / 8, std::size_t{64}});
  }
  void reallocate(std::size_t capacity);

  Entry* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Texts of one kind numbered in shards by their hash, so that the shards can be numbered at once
// on threads of their own. A text's number within the build is its shard and its place there,
// code(); the numbers of the finished copy come from offsets() after every shard is done.
class Numbering {
 public:
  static constexpr std::size_t kShards = 16;

  static std::size_t shard_of(std::uint64_t hash) { return (hash >> 40) % kShards; }
  static std::uint32_t code(std::uint32_t place, std::size_t shard) {
    return place * static_cast<std::uint32_t>(kShards) + static_cast<std::uint32_t>(shard);
  }

  // The text's code, adding it to its shard when new (with its normalised form, and when
  // `with_prefix` its sort prefix). Only the thread of the text's shard may call it.
  std::uint32_t add(std::string_view text, std::uint64_t hash, bool with_prefix);

  // The first number of each shard in the finished copy, and the number of a code.
  std::vector<std::uint32_t> offsets() const;
  static std::uint32_t number(std::uint32_t code, const std::vector<std::uint32_t>& offsets) {
    return offsets[code % kShards] + code / static_cast<std::uint32_t>(kShards);
  }

  struct Shard {
    DenseIndex index;
    std::vector<std::string_view> texts;
    TextList normalised;
    std::vector<SortPrefix> prefixes;
  };
  const Shard& shard(std::size_t k) const { return shards_[k]; }
  // Lets the shards' lookups go once every text is added: add may not be called again.
  void drop_lookups() {
    for (Shard& shard : shards_) shard.index = DenseIndex();
  }

 private:
  Shard shards_[kShards];
};

// The queue row of a file hash: its status (QueueStatus) and rowid.
struct QueueEntry {
  std::uint8_t status = static_cast<std::uint8_t>(QueueStatus::None);
  std::int64_t rowid = 0;
};

// The copy. A build makes it in parts, one per thread (each numbering its own texts), which
// absorb joins into one.
struct IndexCopy {
  using Entry = listing::Entry;

  listing::EntryList entries;  // by id
  LibraryTotals totals;
  TextArena arena;                  // texts of entries made here
  std::vector<TextArena> absorbed;  // texts of the parts' entries
  std::size_t live_bytes = 0;
  std::size_t garbage_bytes = 0;

  // The durations entries do not hold (kLongDuration), by song id.
  std::unordered_map<std::int64_t, std::int64_t> long_durations;

  listing::TextNumbers names;  // artists and albums
  listing::TextList normalised_names;
  std::vector<listing::SortPrefix> name_prefixes;
  listing::TextNumbers folders;  // paths up to their last separator, "/" or "\", included
  listing::TextList normalised_folders;
  listing::TextNumbers transcripts;
  std::vector<std::uint8_t> transcript_ranks;

  // Queue rows by slot, one slot per file hash that has had a row since the copy was made.
  std::vector<listing::QueueEntry> queue;
  std::unordered_map<std::string, std::uint32_t> queue_slot_by_hash;
  std::unordered_map<std::int64_t, std::uint32_t> queue_slot_by_rowid;

  // Moves on with every change applied to the copy.
  std::uint64_t version = 0;
  // Moves on with every change but entries appended past the last id, and with every build:
  // while it stands, a selection made before holds for the entries it saw.
  std::uint64_t reshaped = 0;

  // The search-normalised artists, albums and folders of rows that the copy does not hold yet,
  // by their texts (which the rows hold): made ahead by new_names, so that make_entry does not
  // normalise them while selections wait for the copy.
  struct NewNames {
    std::unordered_map<std::string_view, std::string> names;
    std::unordered_map<std::string_view, std::string> folders;
  };
  NewNames new_names(const std::vector<listing::SongRow>& rows) const;

  // make_entry in two steps, for rows applied while selections read the copy: prepare_entries
  // only reads the copy (on every core, beside the selections): the entries of `rows` in their
  // order, without their texts, with the names, folders and transcripts the copy holds numbered
  // (kNone for new ones) and the new ones normalised. settle then, with the copy to itself, adds
  // the texts and what is new, and counts the entry.
  struct Prepared {
    std::vector<Entry> entries;
    NewNames names;
  };
  Prepared prepare_entries(const std::vector<listing::SongRow>& rows) const;
  void settle(Entry& entry, const listing::SongRow& row, NewNames& names);

  // The entry of a normalised row, whose file hash has the queue slot `queue_slot` (kNone for
  // none).
  Entry make_entry(const listing::SongRow& row, std::uint32_t queue_slot);
  // make_entry without the numbers of its artist, album and folder, which a build gives later.
  Entry make_bare_entry(const listing::SongRow& row, std::uint32_t queue_slot);
  // Takes the entry away from the totals; its texts become garbage.
  void forget(const Entry& entry);
  // Stores the queue row; `songs` are the ids of the songs with its file hash.
  void set_queue_row(std::int64_t rowid, const std::string& file_hash, std::uint8_t status,
                     const std::vector<std::int64_t>& songs);
  void remove_queue_row(std::int64_t rowid);
  // Appends the entries of `part`, whose ids all come after these, renumbering its transcript
  // sources; its artist, album and folder numbers must be this copy's already. The queue slots
  // must be this copy's own (the part looked its hashes up in this copy's queue).
  void absorb(IndexCopy&& part);
  // Takes the artist and album texts (`names`) and folders numbered by a build, in the order of
  // their numbers; before any entry is made.
  void adopt(const listing::Numbering& names, const listing::Numbering& folders);
  // Copies the live texts into a new arena once most of the old ones are garbage.
  void compact();

  std::uint8_t status_of(const Entry& entry) const {
    return entry.queue == listing::kNone ? 0 : queue[entry.queue].status;
  }
  const listing::QueueEntry* queue_of(const Entry& entry) const {
    return entry.queue == listing::kNone ? nullptr : &queue[entry.queue];
  }
  std::optional<std::uint32_t> slot_of(std::int64_t id) const;
  std::int64_t duration_of(const Entry& entry) const {
    return entry.duration != listing::kLongDuration ? entry.duration : long_durations.at(entry.id);
  }
  std::string path(const Entry& entry) const {
    return std::string(folders[entry.folder]) += entry.file_name();
  }
  // The queue slot of a file hash, when it has one.
  std::uint32_t queue_slot(const std::string& file_hash) const {
    const auto found = queue_slot_by_hash.find(file_hash);
    return found == queue_slot_by_hash.end() ? listing::kNone : found->second;
  }

 private:
  // The entry of a row but for what changes the copy: its texts, a long duration and a new
  // transcript source (settle_bare). Reads the copy only.
  Entry bare_entry(const listing::SongRow& row, std::uint32_t queue_slot) const;
  void settle_bare(Entry& entry, const listing::SongRow& row);
  std::uint32_t name(std::string_view text, NewNames* ahead);
  std::uint32_t folder(std::string_view text, NewNames* ahead);
  void count(const Entry& entry, int sign);
};

}  // namespace quill::core::listing
