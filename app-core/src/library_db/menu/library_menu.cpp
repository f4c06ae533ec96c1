#include "library_db/menu/library_menu.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dense_index.hpp"
#include "common/parallel_parts.hpp"
#include "common/text_arena.hpp"
#include "common/text_hasher.hpp"
#include "library_db/listing/connection_listing.hpp"
#include "library_db/listing/listing_data.hpp"
#include "library_db/listing/listing_index.hpp"
#include "library_db/listing/nocase.hpp"
#include "library_db/menu/kept_menu.hpp"
#include "library_db/menu/menu_counting.hpp"
#include "library_db/menu/menu_text_update.hpp"
#include "library_db/store/background_priority.hpp"
#include "library_db/store/clean_shutdown.hpp"
#include "library_db/store/connection.hpp"
#include "library_db/store/menu_changes.hpp"
#include "library_db/store/text.hpp"
#include "log/log.hpp"

namespace quill::core {

// How the menu reads the database.
//
// The menu is defined by SELECT songs.path, songs.artist, songs.album, songs.is_analyzed,
// songs.is_video, songs.transcript_source, analysis_queue.status FROM (songs LEFT OUTER JOIN
// analysis_queue ON (analysis_queue.file_hash = songs.file_hash)) ORDER BY songs.artist COLLATE
// NOCASE, songs.album COLLATE NOCASE, counted row by row. The counts do not depend on the order
// of the rows; the order decides only which artist, album and folder value comes first. So the
// menu takes the songs in id order from the listing index (listing_index.hpp), which holds
// those columns of every song and the status of the queue row whose file_hash equals the
// song's (file_hash is the queue's primary key, so the join gives each song that one status or
// none), and applies the statement's order where it matters:
//
// - Order. SQLite answers the statement by walking idx_songs_artist_title, which gives the rows
//   by artist, title (both NOCASE) and id; the sort of each artist's run by album keeps that
//   order among equal albums. The rows thus come by artist, album and title, all NOCASE, then
//   by id: MenuOrder.

namespace {

struct Counters {
  std::uint64_t count = 0;
  std::uint64_t analysed = 0;
  std::uint64_t queued = 0;
  std::uint64_t analysing = 0;

  void add(bool is_analyzed, QueueState status) {
    ++count;
    if (is_analyzed) ++analysed;
    if (status == QueueState::Queued) ++queued;
    if (status == QueueState::Analysing) ++analysing;
  }
  Counters& operator+=(const Counters& other) {
    count += other.count;
    analysed += other.analysed;
    queued += other.queued;
    analysing += other.analysing;
    return *this;
  }
};

LibraryMenuItem item(std::string value, std::string label, const Counters& c) {
  return LibraryMenuItem{.value = std::move(value),
                         .label = std::move(label),
                         .analysed_count = c.analysed,
                         .queued_count = c.queued,
                         .analysing_count = c.analysing,
                         .count = c.count,
                         .depth = std::nullopt};
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

using Data = ListingIndex::Data;

// The songs of the listing index's copy as the menu reads them, by their place in the copy (id
// order): the numbers of their texts, their flags and their queue state.
class MenuSongs {
 public:
  explicit MenuSongs(const Data& data) : data_(data) {
    const std::optional<std::uint32_t> usdx = data.transcripts.find("usdx");
    usdx_ = usdx ? *usdx : listing::kNone;
  }

  std::size_t size() const noexcept { return data_.entries.size(); }
  const listing::Entry& operator[](std::size_t index) const { return data_.entries[index]; }
  const Data& data() const noexcept { return data_; }

  bool usdx(const listing::Entry& e) const {
    return e.transcript != listing::kNone && e.transcript == usdx_;
  }
  QueueState status(const listing::Entry& e) const {
    switch (static_cast<QueueStatus>(data_.status_of(e))) {
      case QueueStatus::Queued:
        return QueueState::Queued;
      case QueueStatus::Analysing:
        return QueueState::Analysing;
      default:
        return QueueState::None;
    }
  }
  void count(Counters& counters, const listing::Entry& e) const {
    counters.add(e.nonzero_analyzed, status(e));
  }
  std::string_view name(std::uint32_t number) const { return data_.names[number]; }
  std::string_view folder(std::uint32_t number) const { return data_.folders[number]; }

 private:
  const Data& data_;
  std::uint32_t usdx_;
};

using ArtistAlbum = std::pair<std::string_view, std::string_view>;

// Entries keyed by a text, listed in the order of their first appearance.
class OrderedCounters {
 public:
  Counters& at(std::string_view key) {
    const auto [number, added] = index_.find_or_add(
        TextHasher().add(key).value(), [&](std::uint32_t n) { return entries_[n].first == key; });
    if (added) entries_.emplace_back(key, Counters{});
    return entries_[number].second;
  }
  const std::vector<std::pair<std::string_view, Counters>>& entries() const { return entries_; }

 private:
  DenseIndex index_;
  std::vector<std::pair<std::string_view, Counters>> entries_;
};

// The order of the menu's statement over the songs (see the top of this file): by artist,
// album and title, all NOCASE, then by id.
class MenuOrder {
 public:
  // Ranks the (artist, album) pairs: pairs that differ in ASCII case only share a rank. The
  // artists are sorted first, then the albums of each artist (and of the artists equal to it).
  MenuOrder(const MenuSongs& songs, std::span<const std::uint32_t> song_pair,
            std::span<const ArtistAlbum> pairs)
      : songs_(songs), song_pair_(song_pair), rank_(pairs.size()) {
    DenseIndex artist_index;
    std::vector<std::string_view> artists;
    std::vector<std::uint32_t> pair_artist(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const std::string_view artist = pairs[p].first;
      const auto [number, added] = artist_index.find_or_add(
          TextHasher().add(artist).value(), [&](std::uint32_t n) { return artists[n] == artist; });
      if (added) artists.push_back(artist);
      pair_artist[p] = number;
    }
    std::vector<std::uint32_t> by_artist(artists.size());
    for (std::uint32_t i = 0; i < by_artist.size(); ++i) by_artist[i] = i;
    std::sort(by_artist.begin(), by_artist.end(), [&](std::uint32_t a, std::uint32_t b) {
      return nocase_compare(artists[a], artists[b]) < 0;
    });
    // Artists equal but for ASCII case form one class.
    std::vector<std::uint32_t> artist_class(artists.size());
    std::uint32_t classes = 0;
    for (std::size_t i = 0; i < by_artist.size(); ++i) {
      if (i > 0 && nocase_compare(artists[by_artist[i - 1]], artists[by_artist[i]]) != 0) {
        ++classes;
      }
      artist_class[by_artist[i]] = classes;
    }
    // Pairs by class (a counting sort), then each class by album.
    std::vector<std::size_t> first(static_cast<std::size_t>(classes) + 2, 0);
    for (const std::uint32_t artist : pair_artist) ++first[artist_class[artist] + 1];
    for (std::size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
    std::vector<std::uint32_t> by_name(pairs.size());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::uint32_t p = 0; p < pairs.size(); ++p) {
      by_name[next[artist_class[pair_artist[p]]]++] = p;
    }
    const auto album_order = [&](std::uint32_t a, std::uint32_t b) {
      return nocase_compare(pairs[a].second, pairs[b].second);
    };
    std::uint32_t rank = 0;
    for (std::size_t c = 0; c + 1 < first.size(); ++c) {
      const auto begin = by_name.begin() + static_cast<std::ptrdiff_t>(first[c]);
      const auto end = by_name.begin() + static_cast<std::ptrdiff_t>(first[c + 1]);
      std::sort(begin, end,
                [&](std::uint32_t a, std::uint32_t b) { return album_order(a, b) < 0; });
      for (auto it = begin; it != end; ++it) {
        if (it != begin && album_order(*(it - 1), *it) == 0) {
          shared_ranks_ = true;
        } else if (it != by_name.begin()) {
          ++rank;
        }
        rank_[*it] = rank;
      }
    }
  }

  std::uint32_t rank(std::size_t pair) const { return rank_[pair]; }
  // Whether two pairs share a rank anywhere; only then does the order within a rank matter
  // for the albums.
  bool shared_ranks() const noexcept { return shared_ranks_; }

  // Whether song `a` comes before song `b`.
  bool before(std::size_t a, std::size_t b) const {
    const std::uint32_t rank_a = rank_[song_pair_[a]];
    const std::uint32_t rank_b = rank_[song_pair_[b]];
    if (rank_a != rank_b) return rank_a < rank_b;
    const int title_order = nocase_compare(songs_[a].title(), songs_[b].title());
    if (title_order != 0) return title_order < 0;
    return songs_[a].id < songs_[b].id;
  }

  // `current`, or `candidate` when it comes first; kNone stands for no song yet.
  std::size_t earlier(std::size_t current, std::size_t candidate) const {
    return current == kNone || before(candidate, current) ? candidate : current;
  }

 private:
  const MenuSongs& songs_;
  std::span<const std::uint32_t> song_pair_;
  std::vector<std::uint32_t> rank_;
  bool shared_ranks_ = false;
};

}  // namespace

namespace {

// The folders below the library folder. A folder is known by the names of the folders down to
// it; the menu lists them depth first, the folders of one parent by lower-cased name, then by
// exact name (texts compared as bytes).
class FolderTree {
 public:
  FolderTree() : folders_(1) {}  // the library folder, the root

  // Adds the songs of one directory: `components` are its folders (views that outlive the
  // tree), `counters` its songs.
  void add(const std::vector<ComponentView>& components, const Counters& counters) {
    std::size_t parent = 0;
    for (std::size_t depth = 0; depth < components.size(); ++depth) {
      const ComponentView& component = components[depth];
      // Directories share their upper folders: the prefix finds the folder at once.
      const std::size_t folder = folder_of_prefix(component.prefix, parent, component.name, depth);
      folders_[folder].counters += counters;
      parent = folder;
    }
  }

  // Whether some folder was reached by more than one prefix. Its value is then the prefix of
  // its first song, which settle finds.
  bool several_prefixes() const noexcept { return several_; }

  // For a folder of several prefixes, keeps the prefix of the directory whose first song
  // (`first`) comes first. `components` as for add, which must have seen them.
  void settle(const std::vector<ComponentView>& components, std::size_t first,
              const MenuOrder& order) {
    for (const ComponentView& component : components) {
      Folder& folder = folders_[prefix_folder_[find_prefix(component.prefix).first]];
      if (folder.prefixes != Prefixes::Several) continue;
      const std::size_t earlier = order.earlier(folder.first, first);
      if (earlier != folder.first) {
        folder.first = earlier;
        folder.value = component.prefix;
      }
    }
  }

  // About how many bytes the folders' entries take as text, with `per_entry` for each.
  std::size_t text_size(std::size_t per_entry) const {
    std::size_t bytes = 0;
    for (const Folder& folder : folders_)
      bytes += per_entry + folder.value.size() + folder.name.size();
    return bytes;
  }

  // Depth first, each folder before the folders below it.
  void emit(MenuSink& sink) {
    for (Folder& folder : folders_) {
      std::sort(folder.children.begin(), folder.children.end(), [&](std::size_t a, std::size_t b) {
        const Folder& left = folders_[a];
        const Folder& right = folders_[b];
        if (left.lower != right.lower) return left.lower < right.lower;
        return left.name < right.name;
      });
    }
    std::vector<std::size_t> pending(folders_[0].children.rbegin(), folders_[0].children.rend());
    while (!pending.empty()) {
      const Folder& folder = folders_[pending.back()];
      pending.pop_back();
      LibraryMenuItem entry =
          item(std::string(folder.value), std::string(folder.name), folder.counters);
      entry.depth = folder.depth;
      sink.item(entry);
      pending.insert(pending.end(), folder.children.rbegin(), folder.children.rend());
    }
  }

 private:
  enum class Prefixes : std::uint8_t { One, Several };

  struct Folder {
    std::string lower;
    std::string_view name;
    std::string_view value;  // the prefix it shows
    std::size_t parent = 0;
    std::uint32_t depth = 0;
    Prefixes prefixes = Prefixes::One;
    std::size_t first = kNone;  // with several prefixes: the song that chose `value`
    Counters counters;
    std::vector<std::size_t> children;
  };

  std::pair<std::uint32_t, bool> find_prefix(std::string_view prefix) {
    return prefixes_.find_or_add(TextHasher().add(prefix).value(),
                                 [&](std::uint32_t n) { return prefix_text_[n] == prefix; });
  }

  // The folder that `prefix` names: the child `name` of `parent`, made when new.
  std::size_t folder_of_prefix(std::string_view prefix, std::size_t parent, std::string_view name,
                               std::size_t depth) {
    const auto [number, new_prefix] = find_prefix(prefix);
    if (!new_prefix) return prefix_folder_[number];
    const auto [child, new_child] =
        children_.find_or_add(TextHasher().add(parent).add(name).value(), [&](std::uint32_t n) {
          const Folder& known = folders_[n + 1];
          return known.parent == parent && known.name == name;
        });
    const std::size_t folder = child + 1;  // folders_[0] is the root
    if (new_child) {
      Folder made;
      made.lower = lower_name(name);
      made.name = name;
      made.parent = parent;
      made.depth = static_cast<std::uint32_t>(depth);
      made.value = prefix;
      folders_.push_back(std::move(made));
      folders_[parent].children.push_back(folder);
    } else {
      // Another prefix for a known folder: a doubled separator, or '\' beside '/'.
      folders_[folder].prefixes = Prefixes::Several;
      several_ = true;
    }
    prefix_text_.push_back(prefix);
    prefix_folder_.push_back(folder);
    return folder;
  }

  std::vector<Folder> folders_;
  DenseIndex children_;  // by (parent, name); child n is folders_[n + 1]
  DenseIndex prefixes_;
  std::vector<std::string_view> prefix_text_;
  std::vector<std::size_t> prefix_folder_;
  bool several_ = false;
};

}  // namespace

std::vector<FolderComponent> folder_components(std::string_view path, std::string_view folder) {
  std::vector<ComponentView> views;
  component_views(path, folder, views);
  std::vector<FolderComponent> components;
  components.reserve(views.size());
  for (const auto& view : views) {
    components.push_back({std::string(view.prefix), std::string(view.name)});
  }
  return components;
}

namespace {

// Every queue row counts in the totals, also one whose song is gone.
struct QueueRows {
  std::uint64_t queued = 0;
  std::uint64_t analysing = 0;
};

std::string read_library_folder(SqliteDb& db) {
  CachedStatement meta = db.cached(
      "SELECT `library_meta`.`folder` FROM `library_meta` WHERE (`library_meta`.`id` = ?) "
      "LIMIT ?");
  meta->bind_int64(1, 1);
  meta->bind_int64(2, 1);
  return meta->step() ? meta->column_text(0) : std::string();
}

// The songs counted into every group they belong to. Each song counts once per group, so the
// sums do not depend on the order. A song's directory is its folder in the copy (the path up
// to its last separator): songs of one directory have the same folders, which depend on that
// part of the path alone.
struct SongGroups {
  Counters videos, usdx, no_artist, no_album;
  std::uint64_t total = 0;
  std::uint64_t analysed = 0;
  std::vector<ArtistAlbum> pairs;  // (artist, album), in the order of their first songs by id
  std::vector<Counters> pair_counters;
  std::vector<std::uint32_t> song_pair;      // by song
  std::vector<std::uint32_t> directories;    // the folder numbers that have songs
  std::vector<Counters> directory_counters;  // by folder number
};

SongGroups group_songs(const MenuSongs& songs) {
  const Data& data = songs.data();
  SongGroups out;
  out.song_pair.resize(songs.size());
  out.directory_counters.resize(data.folders.size());
  const std::optional<std::uint32_t> no_artist = data.names.find("Unknown Artist");
  const std::optional<std::uint32_t> no_album = data.names.find("Unknown Album");
  DenseIndex pair_index;
  std::vector<std::uint64_t> pair_keys;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const listing::Entry& e = songs[i];
    if (e.nonzero_video) songs.count(out.videos, e);
    if (songs.usdx(e)) songs.count(out.usdx, e);
    if (e.artist == no_artist) songs.count(out.no_artist, e);
    if (e.album == no_album) songs.count(out.no_album, e);
    ++out.total;
    if (e.nonzero_analyzed) ++out.analysed;

    const std::uint64_t key = (std::uint64_t{e.artist} << 32) | e.album;
    const auto [pair, new_pair] = pair_index.find_or_add(
        TextHasher().add(key).value(), [&](std::uint32_t n) { return pair_keys[n] == key; });
    if (new_pair) {
      pair_keys.push_back(key);
      out.pairs.emplace_back(songs.name(e.artist), songs.name(e.album));
      out.pair_counters.emplace_back();
    }
    songs.count(out.pair_counters[pair], e);
    out.song_pair[i] = pair;
    Counters& directory = out.directory_counters[e.folder];
    if (directory.count == 0) out.directories.push_back(e.folder);
    songs.count(directory, e);
  }
  return out;
}

// The (artist, album) pairs in the order of their first songs: by rank, and within a shared
// rank by the first song of each pair.
std::vector<std::size_t> albums_in_order(const MenuSongs& songs, const SongGroups& groups,
                                         const MenuOrder& order) {
  std::vector<std::size_t> pair_first(groups.pairs.size(), kNone);
  if (order.shared_ranks()) {
    for (std::size_t i = 0; i < songs.size(); ++i) {
      std::size_t& first = pair_first[groups.song_pair[i]];
      first = order.earlier(first, i);
    }
  }
  std::vector<std::size_t> albums(groups.pairs.size());
  for (std::size_t i = 0; i < albums.size(); ++i) albums[i] = i;
  std::sort(albums.begin(), albums.end(), [&](std::size_t a, std::size_t b) {
    if (order.rank(a) != order.rank(b)) return order.rank(a) < order.rank(b);
    return a != b && order.before(pair_first[a], pair_first[b]);
  });
  return albums;
}

FolderTree folder_tree(const MenuSongs& songs, const SongGroups& groups, const MenuOrder& order,
                       std::string_view library_folder) {
  FolderTree folders;
  std::vector<ComponentView> components;
  for (const std::uint32_t directory : groups.directories) {
    component_views(songs.folder(directory), library_folder, components);
    folders.add(components, groups.directory_counters[directory]);
  }
  if (folders.several_prefixes()) {
    std::vector<std::size_t> directory_first(groups.directory_counters.size(), kNone);
    for (std::size_t i = 0; i < songs.size(); ++i) {
      std::size_t& first = directory_first[songs[i].folder];
      first = order.earlier(first, i);
    }
    for (const std::uint32_t directory : groups.directories) {
      component_views(songs.folder(directory), library_folder, components);
      folders.settle(components, directory_first[directory], order);
    }
  }
  return folders;
}

void emit_fixed_items(MenuSink& sink, const SongGroups& groups, const QueueRows& queue) {
  sink.section(MenuSection::Hot);
  sink.item(item("all", "All", {groups.total, groups.analysed, queue.queued, queue.analysing}));
  sink.item(
      item("queued", "Queued", {queue.queued + queue.analysing, 0, queue.queued, queue.analysing}));
  sink.item(item("analysed", "Analysed", {groups.analysed, groups.analysed, 0, 0}));
  sink.item(item("videos", "Videos", groups.videos));
  sink.item(item("usdx", "USDX", groups.usdx));
  sink.section(MenuSection::NoMetadata);
  sink.item(item("unknown_artist", "Unknown Artist", groups.no_artist));
  sink.item(item("unknown_album", "Unknown Album", groups.no_album));
}

QueueRows queue_rows(const Data& data) {
  QueueRows rows;
  for (const listing::QueueEntry& row : data.queue) {
    if (row.status == static_cast<std::uint8_t>(QueueStatus::Queued)) ++rows.queued;
    if (row.status == static_cast<std::uint8_t>(QueueStatus::Analysing)) ++rows.analysing;
  }
  return rows;
}

// An artist's first song is the first song of its first album, so the artists come in the
// order of their first albums; their counters are the sums of their albums'.
OrderedCounters artist_counters(const SongGroups& groups, const std::vector<std::size_t>& albums) {
  OrderedCounters artists;
  for (const std::size_t pair : albums) {
    artists.at(groups.pairs[pair].first) += groups.pair_counters[pair];
  }
  return artists;
}

void emit_artists(MenuSink& sink, const OrderedCounters& artists) {
  sink.section(MenuSection::Artists);
  for (const auto& [artist, counters] : artists.entries()) {
    sink.item(item(std::string(artist), std::string(artist), counters));
  }
}

void emit_albums(MenuSink& sink, const SongGroups& groups, const std::vector<std::size_t>& albums) {
  sink.section(MenuSection::Albums);
  for (const std::size_t pair : albums) {
    const auto [artist, album] = groups.pairs[pair];
    std::string value = std::string(artist) + '\x1F';
    value += album;
    std::string label = std::string(album) + " \xE2\x80\x94 ";  // " — "
    label += artist;
    sink.item(item(std::move(value), std::move(label), groups.pair_counters[pair]));
  }
}

std::vector<LibraryMenuItem> playlist_items(SqliteDb& db) {
  CachedStatement playlist_songs = db.cached(
      "SELECT `playlists`.`id`, `playlists`.`name`, `songs`.`is_analyzed`, "
      "`analysis_queue`.`status` FROM (((`playlists` INNER JOIN `playlist_songs` ON "
      "(`playlist_songs`.`playlist_id` = `playlists`.`id`)) INNER JOIN `songs` ON "
      "(`songs`.`id` = `playlist_songs`.`song_id`)) LEFT OUTER JOIN `analysis_queue` ON "
      "(`analysis_queue`.`file_hash` = `songs`.`file_hash`)) ORDER BY `playlists`.`name` "
      "COLLATE NOCASE");
  // Playlist rows are few: keyed by their own copies of the id.
  std::vector<std::pair<std::string, std::string>> playlist_rows;
  std::unordered_map<std::string, std::size_t> playlist_index;
  std::vector<Counters> playlist_counters;
  while (playlist_songs->step()) {
    std::string id = playlist_songs->column_text(0);
    const auto [it, inserted] = playlist_index.try_emplace(id, playlist_rows.size());
    if (inserted) {
      playlist_rows.emplace_back(std::move(id), playlist_songs->column_text(1));
      playlist_counters.emplace_back();
    }
    playlist_counters[it->second].add(playlist_songs->column_int64(2) != 0,
                                      playlist_songs->column_is_null(3)
                                          ? QueueState::None
                                          : queue_state(playlist_songs->column_view(3)));
  }
  std::vector<LibraryMenuItem> items;
  items.reserve(playlist_rows.size());
  for (std::size_t i = 0; i < playlist_rows.size(); ++i) {
    items.push_back(item(playlist_rows[i].first, playlist_rows[i].second, playlist_counters[i]));
  }
  return items;
}

// The menu, counted from the copy, with the playlists counted before. Gives whether it may be
// brought up to date from the log of changes: not when a folder was reached by several prefixes,
// whose value a change may move to another.
bool emit_menu(MenuSink& sink, const Data& data, std::string_view library_folder,
               const std::vector<LibraryMenuItem>& playlists) {
  const MenuSongs songs(data);
  const SongGroups groups = group_songs(songs);
  const MenuOrder order(songs, groups.song_pair, groups.pairs);
  // The albums and artists on one thread, the folders on another.
  std::vector<std::size_t> albums;
  OrderedCounters artists;
  std::optional<FolderTree> tree;
  run_parts(2, [&](std::size_t part) {
    if (part == 0) {
      albums = albums_in_order(songs, groups, order);
      artists = artist_counters(groups, albums);
    } else {
      tree.emplace(folder_tree(songs, groups, order, library_folder));
    }
  });
  FolderTree& folders = *tree;

  // The texts of the entries, and room for their numbers and names.
  constexpr std::size_t kPerEntry = 128;
  std::size_t bytes = kPerEntry * (7 + playlists.size());
  for (const auto& [artist, counters] : artists.entries()) bytes += kPerEntry + 2 * artist.size();
  for (const std::size_t pair : albums) {
    bytes +=
        kPerEntry + 16 + 2 * (groups.pairs[pair].first.size() + groups.pairs[pair].second.size());
  }
  for (const LibraryMenuItem& playlist : playlists)
    bytes += playlist.value.size() + playlist.label.size();
  bytes += folders.text_size(kPerEntry);
  sink.expect(bytes);

  // In the order of the text (kMenuTextOrder).
  emit_albums(sink, groups, albums);
  emit_artists(sink, artists);
  sink.section(MenuSection::Folders);
  folders.emit(sink);
  emit_fixed_items(sink, groups, queue_rows(data));
  sink.section(MenuSection::Playlists);
  for (const LibraryMenuItem& playlist : playlists) sink.item(playlist);
  return !folders.several_prefixes();
}

// The entries kept in the menu's lists.
class ItemsSink final : public MenuSink {
 public:
  void section(MenuSection section) override {
    switch (section) {
      case MenuSection::Hot:
        list_ = &menu.hot;
        break;
      case MenuSection::NoMetadata:
        list_ = &menu.no_metadata;
        break;
      case MenuSection::Artists:
        list_ = &menu.artists;
        break;
      case MenuSection::Albums:
        list_ = &menu.albums;
        break;
      case MenuSection::Playlists:
        list_ = &menu.playlists;
        break;
      case MenuSection::Folders:
        list_ = &menu.folders;
        break;
    }
  }
  void item(const LibraryMenuItem& item) override { list_->push_back(item); }

  LibraryMenuItems menu;

 private:
  std::vector<LibraryMenuItem>* list_ = nullptr;
};

// The entries written as the menu's text, each as it comes (the sections come in text order).
class TextSink final : public MenuSink {
 public:
  void section(MenuSection section) override {
    text_ += open_ ? "],\"" : "{\"";
    open_ = true;
    text_ += menu_section_key(section);
    text_ += "\":[";
    first_ = true;
  }
  void expect(std::size_t bytes) override { text_.reserve(bytes); }
  void item(const LibraryMenuItem& item) override {
    if (!first_) text_ += ',';
    first_ = false;
    append_menu_item_text(text_, item);
  }
  std::string finish() {
    text_ += "]}";
    return std::move(text_);
  }

 private:
  std::string text_;
  bool open_ = false;
  bool first_ = true;
};

}  // namespace

namespace {

// What count_menu counted at: the library generation (none when the file has none), and whether
// the menu may be brought up to date from the log of changes.
struct Counted {
  std::optional<std::int64_t> generation;
  bool updatable = false;
};

// load_library_menu, giving what it counted at.
Counted count_menu(MenuSink& sink) {
  LibraryConnectionCell& cell = library_connection();
  for (;;) {
    std::shared_ptr<ListingIndex> index;
    std::string library_folder;
    std::vector<LibraryMenuItem> playlists;
    ListingIndex::Hold copy;
    std::optional<std::int64_t> generation;
    bool same_generation = false;
    // The copy is brought up to date and held under the library lock, so that it, the folder
    // and the playlists show one state of the database; counting them up holds the copy only.
    // The generation is read first: another program's write between the two can only make the
    // counted menu newer than its generation, which counts it once more, never an older one.
    const bool current =
        with_listing(cell, [&](SqliteDb& db, const std::shared_ptr<ListingIndex>& listing) {
          index = listing;
          generation = library_generation(db);
          if (!listing->refresh(db)) return false;
          library_folder = read_library_folder(db);
          playlists = playlist_items(db);
          copy = listing->hold();
          // Read once more: a write between the two would be in the menu and in the changes
          // logged since its generation.
          same_generation = library_generation(db) == generation;
          return true;
        });
    if (!current || copy.data == nullptr) {
      index->build([&](FunctionRef<void(SqliteDb&)> step) {
        return with_listing_of(cell, index.get(), step);
      });
      continue;
    }
    const bool updatable = emit_menu(sink, *copy.data, library_folder, playlists);
    // A menu counted after another program's write may be newer than its generation: brought
    // up to date from there, it would count that write twice.
    return Counted{generation, updatable && generation.has_value() && same_generation};
  }
}

// Keeps `text`, which shows the library at `generation`, for the next requests.
void keep_menu(const std::shared_ptr<KeptMenu>& menu, std::shared_ptr<const std::string> text,
               std::int64_t generation, bool updatable) {
  if (updatable) menu->last.set(text, generation);
  library_connection().with([&](SqliteDb&) {
    menu->text = std::move(text);
    menu->counted = generation;
    menu->updatable = updatable;
  });
}

// What a kept menu needs to be brought up to date, read under the library lock: the changes
// since its generation, the library folder and the playlists as they are now, and the text
// itself (or the file it is to be read from: the text the open took aside).
struct MenuChanges {
  std::int64_t from = 0;
  std::shared_ptr<const std::string> text;
  std::string taken_file;
  std::vector<MenuChange> changes;
  std::string library_folder;
  std::vector<LibraryMenuItem> playlists;
};

std::optional<MenuChanges> changes_since_kept(SqliteDb& db, const KeptMenu& menu, std::int64_t now,
                                              const std::string& file) {
  MenuChanges out;
  std::optional<std::vector<MenuChange>> changes;
  if (menu.text && menu.counted && menu.updatable) {
    changes = read_menu_changes(db, *menu.counted, now, kMenuChangesFollowed);
    if (changes) {
      out.from = *menu.counted;
      out.text = menu.text;
    }
  }
  if (!changes && menu.opened && !file.empty()) {
    changes = read_menu_changes(db, *menu.opened, now, kMenuChangesFollowed);
    if (changes) {
      out.from = *menu.opened;
      out.taken_file = file;
    }
  }
  if (!changes) return std::nullopt;
  out.changes = std::move(*changes);
  out.library_folder = read_library_folder(db);
  out.playlists = playlist_items(db);
  return out;
}

// The kept menu brought up to date by `pending`; no lock needed.
std::optional<std::string> brought_up_to_date(MenuChanges& pending) {
  std::optional<KeptMenuText> taken;
  std::string_view text;
  if (pending.text) {
    text = *pending.text;
  } else {
    taken = read_taken_menu(pending.taken_file);
    // A text taken by another open meanwhile names another generation.
    if (!taken || taken->generation != pending.from || !taken->updatable) return std::nullopt;
    text = taken->text;
  }
  return menu_text_brought_up_to_date(text, pending.library_folder, pending.changes,
                                      pending.playlists);
}

}  // namespace

void load_library_menu(MenuSink& sink) {
  count_menu(sink);
}

LibraryMenuItems load_library_menu_items() {
  ItemsSink sink;
  load_library_menu(sink);
  return std::move(sink.menu);
}

std::string load_library_menu_json() {
  TextSink sink;
  load_library_menu(sink);
  return sink.finish();
}

std::optional<std::string> kept_menu_brought_up_to_date(SqliteDb& db, const KeptMenu& menu,
                                                        std::int64_t now, const std::string& file) {
  std::optional<MenuChanges> pending = changes_since_kept(db, menu, now, file);
  if (!pending) return std::nullopt;
  return brought_up_to_date(*pending);
}

namespace {

// One menu is made at a time: a request that comes while another makes the text (or brings it up
// to date) waits for it and answers what it kept, instead of holding a second copy.
std::mutex g_menu_making;

}  // namespace

void bring_kept_menu_up_to_date() {
  const std::lock_guard making(g_menu_making);
  std::shared_ptr<KeptMenu> menu;
  std::optional<std::int64_t> updated_at;
  std::optional<MenuChanges> pending = with_menu(
      library_connection(), [&](SqliteDb& db, const std::shared_ptr<KeptMenu>& connection_menu) {
        menu = connection_menu;
        const std::optional<std::int64_t> now = library_generation(db);
        if (!now || (menu->text && menu->counted == now) || menu->opened == now) {
          return std::optional<MenuChanges>();
        }
        const char* name = sqlite3_db_filename(db.handle(), "main");
        std::optional<MenuChanges> changes =
            changes_since_kept(db, *menu, *now, name != nullptr ? name : "");
        if (changes) updated_at = now;
        return changes;
      });
  if (!pending) return;
  if (std::optional<std::string> text = brought_up_to_date(*pending)) {
    keep_menu(menu, std::make_shared<const std::string>(std::move(*text)), *updated_at, true);
  }
}

namespace {

// The songs and queue rows the menu counts, read on `db` as they stand, for a menu counted
// without the listing index.
std::unique_ptr<ListingIndex::Data> read_menu_copy(SqliteDb& db) {
  auto data = std::make_unique<ListingIndex::Data>();
  Statement queue = db.prepare(
      "SELECT `analysis_queue`.`rowid`, `analysis_queue`.`file_hash`, "
      "`analysis_queue`.`status` FROM `analysis_queue`");
  while (queue.step()) {
    data->set_queue_row(queue.column_int64(0), queue.column_text(1),
                        static_cast<std::uint8_t>(queue_status_of(queue.column_view(2))), {});
  }
  Statement rows = db.prepare(std::string(listing::kSongColumns) + " ORDER BY `songs`.`id`");
  listing::SongRow row;
  while (rows.step()) {
    listing::read_song_row(rows, row);
    row.normalise();
    data->entries.push_back(data->make_entry(row, data->queue_slot(row.file_hash)));
  }
  return data;
}

// The menu text `sink` was given, set as the last text at `generation` when the log may bring it
// forward.
std::shared_ptr<const std::string> keep_as_last(KeptMenu& menu, TextSink& sink, bool updatable,
                                                std::optional<std::int64_t> generation) {
  auto text = std::make_shared<const std::string>(sink.finish());
  if (updatable && generation) menu.last.set(text, *generation);
  return text;
}

// The menu counted from the listing index a long store keeps in line with its commits, which
// shows the store's last commit, with the library folder and the playlists read on a reader:
// neither the library lock nor a copy of the songs. None when the store keeps no index, or its
// copy does not tell the generation it shows (the store is applying a commit to it just now).
// `last` is let go before the count unless `answered_meanwhile`: then requests answer it while
// this counts.
std::shared_ptr<const std::string> menu_counted_from_store_index(
    KeptMenu& menu, std::optional<LastMenuText::Text> last, bool answered_meanwhile = false) {
  const std::shared_ptr<ListingIndex> index = listing_kept_by_store(library_connection());
  if (!index) return nullptr;
  std::string library_folder;
  std::vector<LibraryMenuItem> playlists;
  library_connection().read([&](SqliteDb& db) {
    library_folder = read_library_folder(db);
    playlists = playlist_items(db);
  });
  ListingIndex::Hold copy = index->hold();
  if (copy.data == nullptr || !copy.generation) return nullptr;
  // Nothing committed since the last text: it is the same menu.
  if (last && last->generation == *copy.generation) return last->text;
  const std::int64_t generation = *copy.generation;
  // The last text is not answered again, and the log cannot bring it forward: not held beside
  // the new one while it is made (one menu is made at a time).
  last.reset();
  if (!answered_meanwhile) menu.last.clear();
  TextSink sink;
  const bool updatable = emit_menu(sink, *copy.data, library_folder, playlists);
  copy = {};
  return keep_as_last(menu, sink, updatable, generation);
}

// The menu counted on a reader from the last commit, set as the last text when the log may bring
// it forward: from the listing index the store keeps, or, when it keeps none, from a copy of the
// songs read on the reader.
std::shared_ptr<const std::string> menu_counted_on_reader(KeptMenu& menu) {
  if (std::shared_ptr<const std::string> text = menu_counted_from_store_index(menu, std::nullopt)) {
    return text;
  }
  std::optional<std::int64_t> generation;
  std::unique_ptr<ListingIndex::Data> copy;
  std::string library_folder;
  std::vector<LibraryMenuItem> playlists;
  library_connection().read([&](SqliteDb& db) {
    generation = library_generation(db);
    copy = read_menu_copy(db);
    library_folder = read_library_folder(db);
    playlists = playlist_items(db);
  });
  TextSink sink;
  const bool updatable = emit_menu(sink, *copy, library_folder, playlists);
  copy.reset();
  return keep_as_last(menu, sink, updatable, generation);
}

// The text the open took aside (which is not kept between requests) as the last text, when the
// log may bring it forward; none when there is none.
std::optional<LastMenuText::Text> taken_as_last(const KeptMenu& menu) {
  if (!menu.opened || menu.file.empty()) return std::nullopt;
  std::optional<KeptMenuText> taken = read_taken_menu(menu.file);
  if (!taken || taken->generation != *menu.opened || !taken->updatable) return std::nullopt;
  return LastMenuText::Text{std::make_shared<const std::string>(std::move(taken->text)),
                            *menu.opened};
}

// Menus counted beside a long store on a thread of their own (count_beside_store) that have not
// ended yet; whether one runs, and when the last one ended and how long it took.
std::atomic<int> g_counts_beside{0};
struct CountsBeside {
  std::mutex mutex;
  bool running = false;
  std::chrono::steady_clock::time_point ended;
  std::chrono::steady_clock::duration took{};
};
CountsBeside g_count_beside;

// Counts the menu from the listing index a long store keeps on a thread of its own, unless one
// counts already, and sets it as the last text: at a million songs a count takes most of a
// second, which requests beside the store do not wait for. A count starts no sooner after the
// last one ended than that one took, so that counting takes at most half a processor from the
// store and the pages asked meanwhile. Never throws.
void count_beside_store(std::shared_ptr<KeptMenu> menu) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point not_before;
  {
    const std::lock_guard lock(g_count_beside.mutex);
    if (g_count_beside.running) return;
    g_count_beside.running = true;
    not_before = g_count_beside.ended + g_count_beside.took;
  }
  g_counts_beside.fetch_add(1);
  const auto done = [](Clock::time_point began) {
    {
      const std::lock_guard lock(g_count_beside.mutex);
      g_count_beside.running = false;
      g_count_beside.ended = Clock::now();
      g_count_beside.took = g_count_beside.ended - began;
    }
    g_counts_beside.fetch_sub(1);
    g_counts_beside.notify_all();
  };
  try {
    std::thread([menu = std::move(menu), done, not_before] {
      lower_this_threads_priority();
      std::this_thread::sleep_until(not_before);
      const Clock::time_point began = Clock::now();
      try {
        const std::lock_guard making(g_menu_making);
        if (library_connection().long_store_running()) {
          menu_counted_from_store_index(*menu, menu->last.get(), true);
        }
      } catch (const std::exception& error) {
        log_library(std::string("Failed to count the library menu: ") + error.what());
      }
      done(began);
    }).detach();
  } catch (const std::system_error&) {
    done(Clock::now());  // the next request counts it
  }
}

// While a scan's long store holds the library lock: the last menu text brought forward on a
// reader (the last commit) from the log of changes, without waiting for the lock, and set as the
// last one. When the log does not lead from it to now (a store of more rows than the log
// follows logs a recount), the last text is answered while the menu is counted from the listing
// index the store keeps beside the request (count_beside_store), for the requests after it. When
// there is no last text yet (the store's first request), the menu is counted on a reader instead
// of waiting for the store.
std::shared_ptr<const std::string> menu_beside_long_store() {
  const std::shared_ptr<KeptMenu> menu = kept_menu(library_connection());
  if (!menu) return nullptr;
  std::optional<LastMenuText::Text> last = menu->last.get();
  if (!last) last = taken_as_last(*menu);
  if (!last) return menu_counted_on_reader(*menu);
  std::optional<MenuChanges> pending;
  std::int64_t now = 0;
  bool current = false;
  library_connection().read([&](SqliteDb& db) {
    const std::optional<std::int64_t> generation = library_generation(db);
    if (!generation) return;
    now = *generation;
    current = now == last->generation;
    if (current) return;
    KeptMenu kept;
    kept.text = last->text;
    kept.counted = last->generation;
    kept.updatable = true;
    pending = changes_since_kept(db, kept, now, "");
  });
  if (current) return last->text;
  std::optional<std::string> text;
  if (pending) text = brought_up_to_date(*pending);
  if (!text) {
    count_beside_store(menu);
    return last->text;
  }
  auto updated = std::make_shared<const std::string>(std::move(*text));
  menu->last.set(updated, now);
  return updated;
}

}  // namespace

namespace {

// The answers let go so far, for those that wait for one (menu_answers_let_go). Never destroyed:
// an answer may be let go while the process ends.
struct AnswersLetGo {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
};

AnswersLetGo& answers_let_go() {
  static auto* const answers = new AnswersLetGo;
  return *answers;
}

// An answer as its askers hold it: the text, and the count of answers let go moved on when the
// last of them lets go.
struct Answer {
  std::shared_ptr<const std::string> text;

  explicit Answer(std::shared_ptr<const std::string> answered) : text(std::move(answered)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    AnswersLetGo& answers = answers_let_go();
    {
      const std::lock_guard lock(answers.mutex);
      ++answers.count;
    }
    answers.changed.notify_all();
  }
};

std::shared_ptr<const std::string> menu_text();

}  // namespace

std::shared_ptr<const std::string> load_library_menu_text() {
  auto answer = std::make_shared<const Answer>(menu_text());
  return std::shared_ptr<const std::string>(answer, answer->text.get());
}

void wait_for_menu_counts_beside_store() {
  for (int running = g_counts_beside.load(); running != 0; running = g_counts_beside.load()) {
    g_counts_beside.wait(running);
  }
}

std::uint64_t menu_answers_let_go() {
  AnswersLetGo& answers = answers_let_go();
  const std::lock_guard lock(answers.mutex);
  return answers.count;
}

bool wait_for_menu_answer_let_go(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
  AnswersLetGo& answers = answers_let_go();
  std::unique_lock lock(answers.mutex);
  return answers.changed.wait_until(lock, until, [&] { return answers.count > seen; });
}

namespace {

std::shared_ptr<const std::string> menu_text() {
  std::unique_lock making(g_menu_making, std::try_to_lock);
  if (!making.owns_lock()) {
    // Beside a long store, the last text is answered while another menu is made: the requests
    // after it get that one.
    if (library_connection().long_store_running()) {
      if (const std::shared_ptr<KeptMenu> menu = kept_menu(library_connection())) {
        if (std::optional<LastMenuText::Text> last = menu->last.get()) return last->text;
      }
    }
    making.lock();
  }
  std::shared_ptr<KeptMenu> menu;
  std::optional<std::int64_t> taken_at;
  std::string file;
  std::optional<std::int64_t> updated_at;
  std::optional<std::int64_t> seen;
  std::optional<MenuChanges> pending;
  const auto read_kept = [&](SqliteDb& db, const std::shared_ptr<KeptMenu>& connection_menu) {
    menu = connection_menu;
    const std::optional<std::int64_t> now = library_generation(db);
    if (!now) return std::shared_ptr<const std::string>();
    if (menu->text && menu->counted == now) return menu->text;
    seen = now;
    const char* name = sqlite3_db_filename(db.handle(), "main");
    file = name != nullptr ? name : "";
    if (menu->opened == now) {
      taken_at = now;
      // Another answer still holds the text read for it.
      return menu->taken.lock();
    }
    // The library changed since the kept text: what brings it up to date is read under the
    // lock, so that the log, the playlists and the folder show the state `now` names; the
    // text is made without it.
    pending = changes_since_kept(db, *menu, *now, file);
    if (pending) updated_at = now;
    return std::shared_ptr<const std::string>();
  };
  // While a scan's long store holds the library, the menu is brought forward beside it; it waits
  // for the store only when that cannot be done.
  std::optional<std::shared_ptr<const std::string>> kept =
      with_menu_unless_long_store(library_connection(), read_kept);
  if (!kept) {
    if (std::shared_ptr<const std::string> text = menu_beside_long_store()) return text;
    kept = with_menu(library_connection(), read_kept);
  }
  if (*kept) return *kept;
  // The text brought forward beside a long store may show the library as it is now.
  if (const std::optional<LastMenuText::Text> last = menu->last.get();
      last && seen == last->generation) {
    keep_menu(menu, last->text, last->generation, true);
    return last->text;
  }
  if (pending) {
    if (std::optional<std::string> text = brought_up_to_date(*pending)) {
      auto updated = std::make_shared<const std::string>(std::move(*text));
      keep_menu(menu, updated, *updated_at, true);
      return updated;
    }
  }
  // The text the open took shows the library as it was when asked: read without the lock. The
  // text names the generation it shows, so a text replaced meanwhile is not taken for it. It is
  // not kept: the next request reads it again while the library still shows that generation,
  // and the changes logged since bring the file's text up to date when it does not.
  if (taken_at) {
    std::optional<KeptMenuText> taken = read_taken_menu(file);
    if (taken && taken->generation == *taken_at) {
      auto text = std::make_shared<const std::string>(std::move(taken->text));
      with_menu(library_connection(), [&](SqliteDb&, const std::shared_ptr<KeptMenu>& kept) {
        if (kept == menu) menu->taken = text;
      });
      return text;
    }
  }
  // The texts kept so far show an older library and the count replaces them: they are let go
  // first, so that a large library's menu is not held twice while the new one is made.
  pending.reset();
  menu->last.clear();
  with_menu(library_connection(), [&](SqliteDb&, const std::shared_ptr<KeptMenu>& kept) {
    if (kept == menu) menu->text.reset();
  });
  TextSink sink;
  const Counted counted = count_menu(sink);
  auto text = std::make_shared<const std::string>(sink.finish());
  if (counted.generation) keep_menu(menu, text, *counted.generation, counted.updatable);
  return text;
}

}  // namespace

namespace {

// Leaves beside `file` the menu text of the library as the run ends, when the connection holds
// it: the one taken at the open when nothing changed since, the one last answered, or either of
// them brought up to date from the log of changes. Gives whether it did; removes any other.
bool keep_menu_for_next_run(SqliteDb& db, const KeptMenu& menu,
                            const std::optional<std::int64_t>& now, const std::string& file) {
  try {
    if (now && menu.opened == now && restore_taken_menu(file)) return true;
    if (now && menu.text && menu.counted == now) {
      keep_menu_text(file, *menu.text, *now, menu.updatable);
      return true;
    }
    if (now) {
      if (std::optional<std::string> updated = kept_menu_brought_up_to_date(db, menu, *now, file)) {
        keep_menu_text(file, *updated, *now, true);
        return true;
      }
    }
  } catch (const CoreError& error) {
    log_warn(std::string("[library] could not keep the menu for the next run: ") + error.what());
  }
  drop_kept_menu(file);
  return false;
}

}  // namespace

void register_kept_menu(LibraryConnectionCell& cell) {
  ConnectionPartKind kind;
  kind.key = &kept_menu_detail::kPartKey;
  kind.made_for = [](SqliteDb&, const std::string& file) {
    return kept_menu_detail::new_part(file);
  };
  kind.on_clean_end = [](ConnectionPart& part, SqliteDb& db,
                         const std::optional<std::int64_t>& generation, const std::string& file) {
    return keep_menu_for_next_run(db, *kept_menu_detail::menu_of(part), generation, file);
  };
  cell.register_part(std::move(kind));
}

}  // namespace quill::core
