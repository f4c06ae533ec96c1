#include "library_db/library_menu.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dense_index.hpp"
#include "common/parallel_parts.hpp"
#include "common/text_arena.hpp"
#include "common/text_hasher.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"
#include "library_db/clean_shutdown.hpp"
#include "library_db/connection.hpp"
#include "library_db/listing_data.hpp"
#include "library_db/listing_index.hpp"
#include "library_db/menu_changes.hpp"
#include "library_db/nocase.hpp"
#include "text/case_mapping.hpp"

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

// What a song's queue row adds to the counters: only the statuses "queued" and "analyzing"
// count; a failed row or none adds nothing.
enum class QueueState : std::uint8_t { None, Queued, Analysing };

QueueState queue_state(std::string_view status) {
  if (status == "queued") return QueueState::Queued;
  if (status == "analyzing") return QueueState::Analysing;
  return QueueState::None;
}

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

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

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

struct ComponentView {
  std::string_view prefix;
  std::string_view name;
};

// folder_components without copies: views into `path`.
void component_views(std::string_view path, std::string_view folder,
                     std::vector<ComponentView>& out) {
  out.clear();
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  if (folder.empty() || folder.size() >= path.size() || !path.starts_with(folder)) return;
  if (!is_separator(path[folder.size()])) return;
  std::size_t start = folder.size() + 1;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (!is_separator(path[i])) continue;
    if (i > start) out.push_back({path.substr(0, i + 1), path.substr(start, i - start)});
    start = i + 1;
  }
}

// unicode_lower, without its work for the ASCII names most folders have: their full lower-case
// mapping takes A-Z to a-z and leaves every other character.
std::string lower_name(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_lower(name);
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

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

void emit_artists_and_albums(MenuSink& sink, const SongGroups& groups,
                             const std::vector<std::size_t>& albums,
                             const OrderedCounters& artists) {
  sink.section(MenuSection::Artists);
  for (const auto& [artist, counters] : artists.entries()) {
    sink.item(item(std::string(artist), std::string(artist), counters));
  }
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

  emit_fixed_items(sink, groups, queue_rows(data));
  emit_artists_and_albums(sink, groups, albums, artists);
  sink.section(MenuSection::Playlists);
  for (const LibraryMenuItem& playlist : playlists) sink.item(playlist);
  sink.section(MenuSection::Folders);
  folders.emit(sink);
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

// The entries written as the JSON text of encode_library_menu_items, each as it comes.
class TextSink final : public MenuSink {
 public:
  void section(MenuSection section) override {
    static constexpr std::string_view kKeys[] = {"hot",    "no_metadata", "artists",
                                                 "albums", "playlists",   "folders"};
    if (open_) {
      writer_.end_array();
    } else {
      writer_.begin_object();
      open_ = true;
    }
    writer_.key(kKeys[static_cast<std::size_t>(section)]);
    writer_.begin_array();
  }
  void expect(std::size_t bytes) override { text_.reserve(bytes); }
  void item(const LibraryMenuItem& item) override { encode_library_menu_item(writer_, item); }
  std::string finish() {
    writer_.end_array();
    writer_.end_object();
    return std::move(text_);
  }

 private:
  std::string text_;
  json::TextWriter writer_{text_};
  bool open_ = false;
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
        cell.with_listing([&](SqliteDb& db, const std::shared_ptr<ListingIndex>& listing) {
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
        return cell.with_listing_of(index.get(), step);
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
  library_connection().with([&](SqliteDb&) {
    menu->text = std::move(text);
    menu->counted = generation;
    menu->updatable = updatable;
  });
}

// Counters that a change may take below zero on the way, as the changes come.
struct Signed {
  std::int64_t count = 0;
  std::int64_t analysed = 0;
  std::int64_t queued = 0;
  std::int64_t analysing = 0;

  static Signed of(const LibraryMenuItem& item) {
    return {static_cast<std::int64_t>(item.count), static_cast<std::int64_t>(item.analysed_count),
            static_cast<std::int64_t>(item.queued_count),
            static_cast<std::int64_t>(item.analysing_count)};
  }
  void add(int sign, bool analysed_song, QueueState status) {
    count += sign;
    if (analysed_song) analysed += sign;
    if (status == QueueState::Queued) queued += sign;
    if (status == QueueState::Analysing) analysing += sign;
  }
  void clear_queue() { queued = analysing = 0; }
  bool valid() const { return count >= 0 && analysed >= 0 && queued >= 0 && analysing >= 0; }
  bool empty() const { return count == 0 && analysed == 0 && queued == 0 && analysing == 0; }
  friend bool operator==(const Signed&, const Signed&) = default;
};

QueueState queue_state_of(const std::optional<std::string>& status) {
  return status ? queue_state(*status) : QueueState::None;
}

// A kept menu text brought up to date change by change (menu_changes.hpp), giving exactly the
// text a count would give, or nothing when it cannot tell: then the menu is counted. The text
// is not decoded: its entries are read as views into it, their texts kept as escaped there, and
// written again with their new counts; a text is decoded only where the order needs it. The
// fixed entries and the counts follow each change; the albums keep the text's order, which for
// albums that share a rank (artist and album equal but for ASCII case) depends on their songs'
// titles and ids, so a change to such an album is not followed; new albums take their place by
// rank; the artists follow from the albums as when counted; the folders keep their one prefix
// each (a kept menu of several is not brought up to date) and new ones take their place among
// their siblings; the playlists are read anew.
class MenuTextUpdate {
 public:
  // False when `text` is not of the form load_library_menu_json gives.
  bool load(std::string_view text, std::string_view library_folder) {
    library_folder_ = library_folder;
    if (!parse(text)) return false;
    static constexpr std::string_view kHot[] = {"all", "queued", "analysed", "videos", "usdx"};
    static constexpr std::string_view kNoMetadata[] = {"unknown_artist", "unknown_album"};
    if (sections_[0].size() != std::size(kHot) || sections_[1].size() != std::size(kNoMetadata)) {
      return false;
    }
    for (std::size_t i = 0; i < std::size(kHot); ++i) {
      if (sections_[0][i].value != kHot[i]) return false;
    }
    for (std::size_t i = 0; i < std::size(kNoMetadata); ++i) {
      if (sections_[1][i].value != kNoMetadata[i]) return false;
    }
    // Folders come depth first.
    std::uint32_t depth_limit = 0;
    for (const Entry& folder : sections_[5]) {
      if (!folder.depth || *folder.depth > depth_limit) return false;
      depth_limit = *folder.depth + 1;
    }
    return true;
  }

  // False when the change cannot be followed.
  bool apply(const MenuChange& change) {
    switch (change.kind) {
      case MenuChangeKind::Song:
        return song(change);
      case MenuChangeKind::QueueRow: {
        const QueueState status = queue_state_of(change.status);
        // "All" and "Queued" count the queue's rows as queued and analysing, also those of
        // songs no longer there.
        if (status == QueueState::Queued) hot(0).queued += change.sign;
        if (status == QueueState::Analysing) hot(0).analysing += change.sign;
        if (status != QueueState::None) hot(1).add(change.sign, false, status);
        return true;
      }
      case MenuChangeKind::QueueEmptied:
        // The artists follow from their albums.
        for (std::size_t section = 0; section < sections_.size(); ++section) {
          if (section == 2) continue;
          for (Entry& entry : sections_[section]) entry.counters.clear_queue();
        }
        sections_[0][1].counters.count = 0;
        for (Added& album : new_albums_) album.counters.clear_queue();
        for (Added& folder : new_folders_) folder.counters.clear_queue();
        return true;
      default:
        return false;
    }
  }

  // The text brought up to date, with `playlists` as its playlists; none when it cannot be.
  std::optional<std::string> finish(const std::vector<LibraryMenuItem>& playlists) {
    std::string out;
    out.reserve(text_size_ + text_size_ / 16 + 4096);
    out += "{\"hot\":[";
    if (!entries(out, sections_[0])) return std::nullopt;
    out += "],\"no_metadata\":[";
    if (!entries(out, sections_[1])) return std::nullopt;
    std::vector<Place> albums;
    if (!album_order(albums)) return std::nullopt;
    out += "],\"artists\":[";
    if (!artists(out, albums)) return std::nullopt;
    out += "],\"albums\":[";
    bool first = true;
    for (const Place& place : albums) {
      if (!first) out += ',';
      first = false;
      if (place.added) {
        const Added& album = new_albums_[place.index];
        append_entry(out, album.value, album.label, album.counters, std::nullopt);
      } else {
        append_entry(out, sections_[3][place.index]);
      }
    }
    out += "],\"playlists\":[";
    first = true;
    for (const LibraryMenuItem& playlist : playlists) {
      if (!first) out += ',';
      first = false;
      Signed counters = Signed::of(playlist);
      append_entry(out, escaped(playlist.value), escaped(playlist.label), counters, std::nullopt);
    }
    out += "],\"folders\":[";
    if (!folders(out)) return std::nullopt;
    out += "]}";
    return out;
  }

 private:
  struct Entry {
    std::string_view text;   // the whole entry, written again as it is while its counts stay
    std::string_view value;  // as escaped in the text
    std::string_view label;
    Signed counters;
    Signed read;  // the counts in the text
    std::optional<std::uint32_t> depth;
    bool changed = false;
  };
  // An album or folder the changes added: its texts escaped, and decoded for the order.
  struct Added {
    std::string value;
    std::string label;
    std::string artist;  // albums: the artist as escaped
    std::string first;   // albums: the artist; folders: the name
    std::string second;  // albums: the album
    std::uint32_t depth = 0;
    std::size_t parent = kNone;  // folders: an entry, or kAddedFolder + an added one
    Signed counters;
  };
  struct Place {
    bool added = false;
    std::size_t index = 0;
  };
  static constexpr std::size_t kAddedFolder = std::size_t{1} << 62;

  Signed& hot(std::size_t i) { return sections_[0][i].counters; }

  static std::string escaped(std::string_view text) {
    std::string out;
    json::TextWriter(out).string(text);
    return out.substr(1, out.size() - 2);
  }
  static std::optional<std::string> unescaped(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    try {
      std::string quoted = "\"" + std::string(text) + "\"";
      return json::decode_text(quoted, [](json::Decoder& in) { return in.read_string(); });
    } catch (const json::Error&) {
      return std::nullopt;
    }
  }
  // Where the separator of an album's value (artist, U+001F, album) starts in its escaped text;
  // npos unless there is exactly one.
  static std::size_t separator_at(std::string_view value) {
    constexpr std::string_view kSeparator = "\\u001f";
    std::size_t found = std::string_view::npos;
    for (std::size_t i = value.find('\\'); i != std::string_view::npos;
         i = value.find('\\', i + 2)) {
      if (value.substr(i).starts_with(kSeparator)) {
        if (found != std::string_view::npos) return std::string_view::npos;
        found = i;
      }
    }
    return found;
  }

  static void append_number(std::string& out, std::int64_t n) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
  }
  static void append_entry(std::string& out, std::string_view value, std::string_view label,
                           const Signed& c, std::optional<std::uint32_t> depth) {
    out += "{\"value\":\"";
    out += value;
    out += "\",\"label\":\"";
    out += label;
    out += "\",\"analysedCount\":";
    append_number(out, c.analysed);
    out += ",\"queuedCount\":";
    append_number(out, c.queued);
    out += ",\"analysingCount\":";
    append_number(out, c.analysing);
    out += ",\"count\":";
    append_number(out, c.count);
    if (depth) {
      out += ",\"depth\":";
      append_number(out, *depth);
    }
    out += '}';
  }
  static void append_entry(std::string& out, const Entry& entry) {
    if (entry.counters == entry.read) {
      out += entry.text;
    } else {
      append_entry(out, entry.value, entry.label, entry.counters, entry.depth);
    }
  }
  static bool entries(std::string& out, const std::vector<Entry>& list) {
    bool first = true;
    for (const Entry& entry : list) {
      if (!entry.counters.valid()) return false;
      if (!first) out += ',';
      first = false;
      append_entry(out, entry);
    }
    return true;
  }

  // Reads the text's six sections; false when it is not of the form the menu is written in.
  bool parse(std::string_view text) {
    text_size_ = text.size();
    static constexpr std::string_view kKeys[] = {"hot",    "no_metadata", "artists",
                                                 "albums", "playlists",   "folders"};
    std::size_t at = 0;
    const auto literal = [&](std::string_view expected) {
      if (text.substr(at, expected.size()) != expected) return false;
      at += expected.size();
      return true;
    };
    const auto string_rest = [&](std::string_view& out) {
      std::size_t end = at;
      for (;;) {
        const void* quote = std::memchr(text.data() + end, '"', text.size() - end);
        if (quote == nullptr) return false;
        end = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
        // A quote after an odd number of backslashes is part of the string.
        std::size_t backslashes = 0;
        while (end - backslashes > at && text[end - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
        ++end;
      }
      out = text.substr(at, end - at);
      at = end + 1;
      return true;
    };
    const auto number = [&](std::int64_t& out) {
      const char* begin = text.data() + at;
      const auto [end, error] = std::from_chars(begin, text.data() + text.size(), out);
      if (error != std::errc() || end == begin || out < 0) return false;
      at += static_cast<std::size_t>(end - begin);
      return true;
    };
    for (std::size_t s = 0; s < std::size(kKeys); ++s) {
      if (!literal(s == 0 ? "{\"" : ",\"") || !literal(kKeys[s]) || !literal("\":[")) return false;
      if (literal("]")) continue;
      for (;;) {
        Entry entry;
        std::int64_t depth = 0;
        const std::size_t start = at;
        if (!literal("{\"value\":\"") || !string_rest(entry.value) || !literal(",\"label\":\"") ||
            !string_rest(entry.label) || !literal(",\"analysedCount\":") ||
            !number(entry.counters.analysed) || !literal(",\"queuedCount\":") ||
            !number(entry.counters.queued) || !literal(",\"analysingCount\":") ||
            !number(entry.counters.analysing) || !literal(",\"count\":") ||
            !number(entry.counters.count)) {
          return false;
        }
        if (literal(",\"depth\":")) {
          if (!number(depth) || depth > std::numeric_limits<std::uint32_t>::max()) return false;
          entry.depth = static_cast<std::uint32_t>(depth);
        }
        if (!literal("}")) return false;
        entry.text = text.substr(start, at - start);
        entry.read = entry.counters;
        sections_[s].push_back(entry);
        if (literal("]")) break;
        if (!literal(",")) return false;
      }
    }
    return literal("}") && at == text.size();
  }

  bool song(const MenuChange& change) {
    const QueueState status = queue_state_of(change.status);
    const int sign = change.sign;
    hot(0).count += sign;
    if (change.analyzed) hot(0).analysed += sign;
    if (change.analyzed) {
      hot(2).count += sign;
      hot(2).analysed += sign;
    }
    if (change.video) hot(3).add(sign, change.analyzed, status);
    if (change.usdx) hot(4).add(sign, change.analyzed, status);
    if (change.artist == "Unknown Artist") {
      sections_[1][0].counters.add(sign, change.analyzed, status);
    }
    if (change.album == "Unknown Album")
      sections_[1][1].counters.add(sign, change.analyzed, status);

    std::string value = escaped(change.artist + '\x1F' + change.album);
    if (const std::optional<std::size_t> found = album_index_.find(sections_[3], value)) {
      Entry& album = sections_[3][*found];
      album.counters.add(sign, change.analyzed, status);
      album.changed = true;
    } else {
      const auto [at, added] = new_album_index_.try_emplace(value, new_albums_.size());
      if (added) {
        Added album;
        album.artist = escaped(change.artist);
        // An artist or album with the separator in its text could not be told apart.
        if (separator_at(value) != album.artist.size()) return false;
        album.value = std::move(value);
        album.label = escaped(change.album + " \xE2\x80\x94 " + change.artist);  // " — "
        album.first = change.artist;
        album.second = change.album;
        new_albums_.push_back(std::move(album));
      }
      new_albums_[at->second].counters.add(sign, change.analyzed, status);
    }

    component_views(change.path, library_folder_, components_);
    std::size_t parent = kNone;
    for (std::size_t depth = 0; depth < components_.size(); ++depth) {
      const ComponentView& component = components_[depth];
      std::string prefix = escaped(component.prefix);
      std::string name = escaped(component.name);
      std::size_t folder = kNone;
      if (const std::optional<std::size_t> found = folder_index_.find(sections_[5], prefix)) {
        folder = *found;
        if (*sections_[5][folder].depth != depth || sections_[5][folder].label != name) {
          return false;
        }
        sections_[5][folder].counters.add(sign, change.analyzed, status);
      } else if (const auto known = new_folder_index_.find(prefix);
                 known != new_folder_index_.end()) {
        folder = kAddedFolder + known->second;
        if (new_folders_[known->second].parent != parent ||
            new_folders_[known->second].label != name) {
          return false;
        }
        new_folders_[known->second].counters.add(sign, change.analyzed, status);
      } else {
        // A folder already known by another prefix would have several.
        if (parent == kNone || parent < kAddedFolder) {
          make_tree();
          for (const std::size_t sibling : children_[parent == kNone ? top_ : parent]) {
            if (sections_[5][sibling].label == name) return false;
          }
        }
        for (const Added& other : new_folders_) {
          if (other.parent == parent && other.label == name) return false;
        }
        Added made;
        made.value = prefix;
        made.label = std::move(name);
        made.first = std::string(component.name);
        made.depth = static_cast<std::uint32_t>(depth);
        made.parent = parent;
        made.counters.add(sign, change.analyzed, status);
        folder = kAddedFolder + new_folders_.size();
        new_folder_index_.emplace(std::move(prefix), new_folders_.size());
        new_folders_.push_back(std::move(made));
      }
      parent = folder;
    }
    return true;
  }

  // The decoded artist and album of an album entry of the text.
  const std::pair<std::string, std::string>* decoded_album(std::size_t i) {
    const auto found = decoded_albums_.find(i);
    if (found != decoded_albums_.end()) return &found->second;
    const std::string_view value = sections_[3][i].value;
    const std::size_t separator = separator_at(value);
    std::optional<std::string> artist = unescaped(value.substr(0, separator));
    std::optional<std::string> album = unescaped(value.substr(separator + 6));
    if (!artist || !album) return nullptr;
    return &decoded_albums_.emplace(i, std::pair{std::move(*artist), std::move(*album)})
                .first->second;
  }

  // The albums in the menu's order: the text's, without those that lost their songs, and the
  // added ones in their place by rank.
  bool album_order(std::vector<Place>& out) {
    const std::vector<Entry>& albums = sections_[3];
    std::vector<std::size_t> kept;
    kept.reserve(albums.size());
    for (std::size_t i = 0; i < albums.size(); ++i) {
      const Signed& counters = albums[i].counters;
      if (!counters.valid()) return false;
      if (counters.count == 0) {
        if (!counters.empty()) return false;
        continue;
      }
      kept.push_back(i);
    }
    const auto rank = [](const std::string& artist_a, const std::string& album_a,
                         const std::string& artist_b, const std::string& album_b) {
      const int artist = nocase_compare(artist_a, artist_b);
      return artist != 0 ? artist : nocase_compare(album_a, album_b);
    };
    // A changed album beside one of the same rank: their order depends on their first songs.
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (!albums[kept[k]].changed) continue;
      const auto* self = decoded_album(kept[k]);
      if (self == nullptr) return false;
      for (const std::size_t n : {k - 1, k + 1}) {
        if (n >= kept.size()) continue;  // k - 1 wraps at 0
        const auto* other = decoded_album(kept[n]);
        if (other == nullptr) return false;
        if (rank(self->first, self->second, other->first, other->second) == 0) return false;
      }
    }
    std::vector<std::size_t> added;
    for (std::size_t a = 0; a < new_albums_.size(); ++a) {
      const Signed& counters = new_albums_[a].counters;
      if (!counters.valid()) return false;
      if (counters.count == 0) {
        if (!counters.empty()) return false;
        continue;
      }
      added.push_back(a);
    }
    const auto added_rank = [&](std::size_t a, std::size_t b) {
      return rank(new_albums_[a].first, new_albums_[a].second, new_albums_[b].first,
                  new_albums_[b].second);
    };
    std::sort(added.begin(), added.end(),
              [&](std::size_t a, std::size_t b) { return added_rank(a, b) < 0; });
    for (std::size_t i = 1; i < added.size(); ++i) {
      if (added_rank(added[i - 1], added[i]) == 0) return false;
    }
    // Each added album goes before the first kept one of a higher rank.
    out.reserve(kept.size() + added.size());
    std::size_t next = 0;
    for (const std::size_t a : added) {
      const Added& album = new_albums_[a];
      bool failed = false;
      const auto place = std::partition_point(
          kept.begin() + static_cast<std::ptrdiff_t>(next), kept.end(), [&](std::size_t k) {
            const auto* other = decoded_album(k);
            if (other == nullptr) {
              failed = true;
              return false;
            }
            return rank(other->first, other->second, album.first, album.second) < 0;
          });
      if (failed) return false;
      const std::size_t at = static_cast<std::size_t>(place - kept.begin());
      if (at < kept.size()) {
        const auto* other = decoded_album(kept[at]);
        if (other == nullptr) return false;
        if (rank(other->first, other->second, album.first, album.second) == 0) return false;
      }
      for (; next < at; ++next) out.push_back({false, kept[next]});
      out.push_back({true, a});
    }
    for (; next < kept.size(); ++next) out.push_back({false, kept[next]});
    return true;
  }

  // The artists in the order of their first albums, with the sums of their albums.
  bool artists(std::string& out, const std::vector<Place>& albums) {
    const bool same_albums =
        albums.size() == sections_[3].size() &&
        std::none_of(albums.begin(), albums.end(), [](const Place& place) { return place.added; });
    if (same_albums) return artists_in_text_order(out);
    return artists_from_albums(out, albums);
  }

  // The same albums as in the text: the artists keep their order, and the changed albums'
  // artists move by their albums' changes.
  bool artists_in_text_order(std::string& out) {
    std::unordered_map<std::string_view, Signed> moved;
    for (const Entry& album : sections_[3]) {
      if (album.counters == album.read) continue;
      const std::size_t separator = separator_at(album.value);
      if (separator == std::string_view::npos) return false;
      Signed& by = moved[album.value.substr(0, separator)];
      by.count += album.counters.count - album.read.count;
      by.analysed += album.counters.analysed - album.read.analysed;
      by.queued += album.counters.queued - album.read.queued;
      by.analysing += album.counters.analysing - album.read.analysing;
    }
    std::size_t found = 0;
    bool first = true;
    for (Entry& artist : sections_[2]) {
      if (const auto it = moved.find(artist.value); it != moved.end()) {
        artist.counters.count += it->second.count;
        artist.counters.analysed += it->second.analysed;
        artist.counters.queued += it->second.queued;
        artist.counters.analysing += it->second.analysing;
        ++found;
      }
      if (!artist.counters.valid()) return false;
      if (!first) out += ',';
      first = false;
      append_entry(out, artist);
    }
    return found == moved.size();
  }

  // The artists in the order of their first albums, with the sums of their albums.
  bool artists_from_albums(std::string& out, const std::vector<Place>& albums) {
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::pair<std::string_view, Signed>> list;
    for (const Place& place : albums) {
      std::string_view artist;
      if (place.added) {
        artist = new_albums_[place.index].artist;
      } else {
        const std::string_view value = sections_[3][place.index].value;
        const std::size_t separator = separator_at(value);
        if (separator == std::string_view::npos) return false;
        artist = value.substr(0, separator);
      }
      const Signed& counters =
          place.added ? new_albums_[place.index].counters : sections_[3][place.index].counters;
      const auto [at, added] = index.try_emplace(artist, list.size());
      if (added) list.emplace_back(artist, Signed{});
      Signed& sum = list[at->second].second;
      sum.count += counters.count;
      sum.analysed += counters.analysed;
      sum.queued += counters.queued;
      sum.analysing += counters.analysing;
    }
    bool first = true;
    for (const auto& [artist, counters] : list) {
      if (!first) out += ',';
      first = false;
      append_entry(out, artist, artist, counters, std::nullopt);
    }
    return true;
  }

  // The folders depth first, the children of each in their order with the added ones in their
  // place; a folder without songs goes with every folder below it, which have none either.
  bool folders(std::string& out) {
    if (new_folders_.empty()) return folders_in_text_order(out);
    make_tree();
    std::vector<std::vector<std::size_t>> added_children(new_folders_.size() + 1);
    for (std::size_t a = 0; a < new_folders_.size(); ++a) {
      const std::size_t parent = new_folders_[a].parent;
      if (parent == kNone) {
        added_children[new_folders_.size()].push_back(a);
      } else if (parent >= kAddedFolder) {
        added_children[parent - kAddedFolder].push_back(a);
      }
    }
    // Added folders below a folder of the text, by that folder.
    std::unordered_map<std::size_t, std::vector<std::size_t>> added_below;
    for (std::size_t a = 0; a < new_folders_.size(); ++a) {
      const std::size_t parent = new_folders_[a].parent;
      if (parent != kNone && parent < kAddedFolder) added_below[parent].push_back(a);
    }
    std::vector<std::string> lower(new_folders_.size());
    for (std::size_t a = 0; a < new_folders_.size(); ++a)
      lower[a] = lower_name(new_folders_[a].first);
    bool failed = false;
    bool first = true;
    const auto emit = [&](std::string_view value, std::string_view label, const Signed& counters,
                          std::uint32_t depth) {
      if (!first) out += ',';
      first = false;
      append_entry(out, value, label, counters, depth);
    };
    // A folder's children: the text's (`existing`, sorted) and the added ones merged by name.
    std::function<void(const std::vector<std::size_t>*, std::vector<std::size_t>)> children;
    std::function<void(Place)> folder = [&](Place place) {
      if (failed) return;
      const Signed& counters =
          place.added ? new_folders_[place.index].counters : sections_[5][place.index].counters;
      if (!counters.valid()) {
        failed = true;
        return;
      }
      if (counters.count == 0) {
        if (!counters.empty() || !without_songs(place)) failed = true;
        return;
      }
      if (place.added) {
        const Added& made = new_folders_[place.index];
        emit(made.value, made.label, made.counters, made.depth);
        children(nullptr, added_children[place.index]);
      } else {
        const Entry& entry = sections_[5][place.index];
        if (!first) out += ',';
        first = false;
        append_entry(out, entry);
        const auto below = added_below.find(place.index);
        children(&children_[place.index],
                 below == added_below.end() ? std::vector<std::size_t>{} : below->second);
      }
    };
    children = [&](const std::vector<std::size_t>* existing, std::vector<std::size_t> added) {
      const auto before = [&](const std::string& lower_a, std::string_view name_a,
                              const std::string& lower_b, std::string_view name_b) {
        if (lower_a != lower_b) return lower_a < lower_b;
        return name_a < name_b;
      };
      std::sort(added.begin(), added.end(), [&](std::size_t a, std::size_t b) {
        return before(lower[a], new_folders_[a].first, lower[b], new_folders_[b].first);
      });
      std::size_t next = 0;
      const std::size_t count = existing != nullptr ? existing->size() : 0;
      for (std::size_t e = 0; e <= count && !failed; ++e) {
        // The added children that come before the text's child `e`.
        if (next < added.size()) {
          std::string name_e;
          std::string lower_e;
          if (e < count) {
            std::optional<std::string> decoded = unescaped(sections_[5][(*existing)[e]].label);
            if (!decoded) {
              failed = true;
              return;
            }
            name_e = std::move(*decoded);
            lower_e = lower_name(name_e);
          }
          while (next < added.size() &&
                 (e == count ||
                  before(lower[added[next]], new_folders_[added[next]].first, lower_e, name_e))) {
            folder({true, added[next++]});
          }
        }
        if (e < count) folder({false, (*existing)[e]});
      }
    };
    children(&children_[top_], added_children[new_folders_.size()]);
    return !failed;
  }

  // The folders of the text in its order, when none was added: a folder without songs goes with
  // the folders below it, which come right after it and have none either.
  bool folders_in_text_order(std::string& out) const {
    const std::vector<Entry>& folders = sections_[5];
    bool first = true;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const Entry& folder = folders[i];
      if (!folder.counters.valid()) return false;
      if (folder.counters.count == 0) {
        if (!folder.counters.empty()) return false;
        while (i + 1 < folders.size() && *folders[i + 1].depth > *folder.depth) {
          if (!folders[++i].counters.empty()) return false;
        }
        continue;
      }
      if (!first) out += ',';
      first = false;
      append_entry(out, folder);
    }
    return true;
  }

  // The folders of the text as a tree.
  void make_tree() {
    if (tree_made_) return;
    tree_made_ = true;
    const std::vector<Entry>& folders = sections_[5];
    children_.resize(folders.size() + 1);  // the last: the folders at the top
    top_ = folders.size();
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      open.resize(*folders[i].depth);
      children_[open.empty() ? top_ : open.back()].push_back(i);
      open.push_back(i);
    }
  }

  // Whether no folder below `place` has songs.
  bool without_songs(Place place) const {
    if (place.added) {
      for (const Added& other : new_folders_) {
        if (other.parent == kAddedFolder + place.index && !other.counters.empty()) return false;
      }
      return true;
    }
    for (const std::size_t child : children_[place.index]) {
      if (!sections_[5][child].counters.empty() || !without_songs({false, child})) return false;
    }
    for (const Added& other : new_folders_) {
      if (other.parent == place.index && !other.counters.empty()) return false;
    }
    return true;
  }

  std::string_view library_folder_;
  std::size_t text_size_ = 0;
  std::array<std::vector<Entry>, 6> sections_;
  // The entries of a section by their value: a few are found by reading the section, more
  // through an index made at the first lookup beyond those.
  class Lookup {
   public:
    std::optional<std::size_t> find(const std::vector<Entry>& entries, std::string_view value) {
      if (!made_ && ++lookups_ > kScans) {
        made_ = true;
        index_.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].value, i);
      }
      if (made_) {
        const auto found = index_.find(value);
        if (found == index_.end()) return std::nullopt;
        return found->second;
      }
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value == value) return i;
      }
      return std::nullopt;
    }

   private:
    static constexpr std::size_t kScans = 16;
    std::unordered_map<std::string_view, std::size_t> index_;
    std::size_t lookups_ = 0;
    bool made_ = false;
  };

  Lookup album_index_;
  std::unordered_map<std::size_t, std::pair<std::string, std::string>> decoded_albums_;
  std::vector<Added> new_albums_;
  std::unordered_map<std::string, std::size_t> new_album_index_;
  Lookup folder_index_;
  bool tree_made_ = false;
  std::vector<std::vector<std::size_t>> children_;  // by folder of the text; [top_]: the top
  std::size_t top_ = 0;
  std::vector<Added> new_folders_;
  std::unordered_map<std::string, std::size_t> new_folder_index_;
  std::vector<ComponentView> components_;
};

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
  MenuTextUpdate update;
  if (!update.load(text, pending.library_folder)) return std::nullopt;
  for (const MenuChange& change : pending.changes) {
    if (!update.apply(change)) return std::nullopt;
  }
  return update.finish(pending.playlists);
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
  std::optional<MenuChanges> pending = library_connection().with_menu(
      [&](SqliteDb& db, const std::shared_ptr<KeptMenu>& connection_menu) {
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

std::shared_ptr<const std::string> load_library_menu_text() {
  const std::lock_guard making(g_menu_making);
  std::shared_ptr<KeptMenu> menu;
  std::optional<std::int64_t> taken_at;
  std::string file;
  std::optional<std::int64_t> updated_at;
  std::optional<MenuChanges> pending;
  std::shared_ptr<const std::string> kept = library_connection().with_menu(
      [&](SqliteDb& db, const std::shared_ptr<KeptMenu>& connection_menu) {
        menu = connection_menu;
        const std::optional<std::int64_t> now = library_generation(db);
        if (!now) return std::shared_ptr<const std::string>();
        if (menu->text && menu->counted == now) return menu->text;
        const char* name = sqlite3_db_filename(db.handle(), "main");
        file = name != nullptr ? name : "";
        if (menu->opened == now) {
          taken_at = now;
          return std::shared_ptr<const std::string>();
        }
        // The library changed since the kept text: what brings it up to date is read under the
        // lock, so that the log, the playlists and the folder show the state `now` names; the
        // text is made without it.
        pending = changes_since_kept(db, *menu, *now, file);
        if (pending) updated_at = now;
        return std::shared_ptr<const std::string>();
      });
  if (kept) return kept;
  if (pending) {
    if (std::optional<std::string> text = brought_up_to_date(*pending)) {
      auto updated = std::make_shared<const std::string>(std::move(*text));
      keep_menu(menu, updated, *updated_at, true);
      return updated;
    }
  }
  // The text the open took shows the library as it was when asked: read without the lock. The
  // text names the generation it shows, so a text replaced meanwhile is not taken for it.
  if (taken_at) {
    std::optional<KeptMenuText> taken = read_taken_menu(file);
    if (taken && taken->generation == *taken_at) {
      auto text = std::make_shared<const std::string>(std::move(taken->text));
      keep_menu(menu, text, *taken_at, taken->updatable);
      return text;
    }
  }
  TextSink sink;
  const Counted counted = count_menu(sink);
  auto text = std::make_shared<const std::string>(sink.finish());
  if (counted.generation) keep_menu(menu, text, *counted.generation, counted.updatable);
  return text;
}

}  // namespace quill::core
